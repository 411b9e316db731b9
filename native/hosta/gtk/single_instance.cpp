// The single-instance guard: a listener on the abstract Unix socket of the named mutex
// "<identifier>-sim", the same socket that the named-mutex probe connects to. An abstract socket
// goes away with the process that holds it, so a crash leaves nothing behind.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include "hosta/extensions.h"
#include "hosta/gtk/gtk_app.h"
#include "hosta/hand_over.h"
#include "platform/named_mutex.h"

namespace hosta {

namespace {
class SingleInstance final : public Extension {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

  Status setup(App& app) override {
    app_ = &app;
    const std::string name = platform::named_mutex_socket_name(app.package().identifier + "-sim");
    GSocketAddress* address =
        g_unix_socket_address_new_with_type(name.data(), static_cast<gint>(name.size()), G_UNIX_SOCKET_ADDRESS_ABSTRACT);
    service_ = g_socket_service_new();
    GError* error = nullptr;
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    if (!listening) {
      g_clear_error(&error);
      hand_over(address);  // ends the process when another copy listens
      g_object_unref(address);
      return Status::fail("hosta could not take the single-instance guard " + name + ".");
    }
    g_object_unref(address);
    g_signal_connect(service_, "incoming", G_CALLBACK((+[](GSocketService*, GSocketConnection* connection, GObject*,
                                                          gpointer data) -> gboolean {
                       static_cast<SingleInstance*>(data)->incoming(connection);
                       return true;
                     })),
                     this);
    g_socket_service_start(service_);
    return {};
  }

 private:
  // Another copy runs: tell it about this start and end with exit code 0.
  static void hand_over(GSocketAddress* address) {
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(client);
    if (!connection) return;
    HandOver start;
    if (char* folder = g_get_current_dir()) {
      start.working_folder = folder;
      g_free(folder);
    }
    const std::string text = hand_over_text(start);
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), text.data(), text.size(),
                              nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    ::_exit(0);
  }

  // Only a copy run by the same user may hand over; anything else is closed unheard.
  void incoming(GSocketConnection* connection) {
    GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    const bool same_user = peer && g_credentials_get_unix_user(peer, nullptr) == ::getuid();
    if (peer) g_object_unref(peer);
    if (!same_user) {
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
          read->self->handed_over(read->text);
          g_io_stream_close(G_IO_STREAM(read->connection), nullptr, nullptr);
          g_object_unref(read->connection);
          delete read;
        },
        read);
  }

  // A connection that brought no hand-over, such as a probe of the guard, opens nothing.
  void handed_over(const std::string& text) {
    auto start = read_hand_over(text);
    if (!start) return;
    callback_(*app_, std::move(start->arguments), std::move(start->working_folder));
  }

  SecondInstanceCallback callback_;
  App* app_ = nullptr;
  GSocketService* service_ = nullptr;
};
}  // namespace

std::unique_ptr<Extension> single_instance_extension(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace hosta
