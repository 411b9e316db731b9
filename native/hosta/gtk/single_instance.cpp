// The single-instance guard: a listener on the user-only socket file of the named mutex
// "<identifier>-sim", the same socket that the named-mutex probe connects to. Only a peer of the
// same user counts on either side; a file left by a crashed copy is replaced.
#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

#include "platform/user_socket.h"
#include "hosta/app_folders.h"
#include "hosta/extensions.h"
#include "hosta/gtk/gtk_app.h"
#include "hosta/hand_over.h"
#include "hosta/running_copy.h"

namespace pellomar::hosta {

namespace {
class SingleInstance final : public Extension {
 public:
  SingleInstance(SecondInstanceCallback callback, bool hand_over)
      : callback_(std::move(callback)), hand_over_(hand_over) {}
  std::string_view name() const override { return "single-instance"; }

  Status setup(App& app) override {
    app_ = &app;
    const std::string name = single_instance_name(app.package().identifier);
    const auto fallback = app_folders(app.package().identifier).sockets;
    auto claim = platform::claim_user_socket(fallback.value_or(std::filesystem::path()), name);
    if (!claim)
      return Status::fail("hosta could not take the single-instance guard " + name + ": " + claim.error() + ".");
    if (claim.value().connected >= 0 || claim.value().busy) {
      if (hand_over_) hand_over(claim.value());  // ends the process
      std::_Exit(0);
    }

    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(claim.value().listening, &error);
    if (!socket) {
      platform::close_socket(claim.value().listening);
      const std::string why = error ? error->message : "no socket";
      g_clear_error(&error);
      return Status::fail("hosta could not take the single-instance guard " + name + ": " + why + ".");
    }
    service_ = g_socket_service_new();
    const bool listening = g_socket_listener_add_socket(G_SOCKET_LISTENER(service_), socket, nullptr, &error);
    g_object_unref(socket);
    if (!listening) {
      const std::string why = error ? error->message : "no listener";
      g_clear_error(&error);
      return Status::fail("hosta could not take the single-instance guard " + name + ": " + why + ".");
    }
    g_signal_connect(
        service_, "incoming",
        G_CALLBACK((+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
          static_cast<SingleInstance*>(data)->incoming(connection);
          return true;
        })),
        this);
    g_socket_service_start(service_);
    return {};
  }

 private:
  // This user's copy runs: tell it about this start and end with exit code 0, whatever it made of
  // it; a copy that did not take it is named on standard error.
  static void hand_over(const platform::SocketClaim& claim) {
    if (claim.busy || hand_over_start(claim.connected) == platform::HandOverAnswer::NotTaken)
      std::fputs("hosta: a copy of this program runs but did not take this start (stopped or hung?); this one ends.\n",
                 stderr);
    std::_Exit(0);
  }

  // Only a copy run by the same user may hand over; anything else is closed unheard.
  void incoming(GSocketConnection* connection) {
    if (!platform::peer_is_same_user(g_socket_get_fd(g_socket_connection_get_socket(connection)))) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      return;
    }
    auto* read = new Read{this, G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {}};
    read_more(read);
  }

  struct Read {
    SingleInstance* self;
    GSocketConnection* connection;
    std::string text;
    char buffer[4096];
  };

  static void read_more(Read* read) {
    g_input_stream_read_async(
        g_io_stream_get_input_stream(G_IO_STREAM(read->connection)), read->buffer, sizeof read->buffer,
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* stream, GAsyncResult* result, gpointer data) {
          auto* read = static_cast<Read*>(data);
          const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
          if (got > 0 && read->text.size() < 1 << 20) {
            read->text.append(read->buffer, static_cast<size_t>(got));
            return read_more(read);
          }
          if (read->self->handed_over(read->text)) answer_taken(read->connection);
          g_io_stream_close(G_IO_STREAM(read->connection), nullptr, nullptr);
          g_object_unref(read->connection);
          delete read;
        },
        read);
  }

  // A connection that brought no hand-over, such as a probe of the guard, opens nothing.
  bool handed_over(const std::string& text) {
    auto start = read_hand_over(text);
    if (!start) return false;
    callback_(*app_, std::move(start->arguments), std::move(start->working_folder));
    return true;
  }

  // Tells the later start that it was taken; one that closed already (an earlier version) or reads
  // nothing never holds up the loop.
  static void answer_taken(GSocketConnection* connection) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_blocking(socket, false);
    g_socket_send(socket, HAND_OVER_TAKEN.data(), HAND_OVER_TAKEN.size(), nullptr, nullptr);
  }

  SecondInstanceCallback callback_;
  bool hand_over_;
  App* app_ = nullptr;
  GSocketService* service_ = nullptr;
};
}  // namespace

std::unique_ptr<Extension> single_instance_extension(SecondInstanceCallback on_second_instance, bool hand_over) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance), hand_over);
}

}  // namespace pellomar::hosta
