#include "tests/net_server.h"

#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellomar::test_support {

// Folds both end of stream and any error into 0, so callers test only for zero.
long Conn::read_some(char* into, size_t size) {
  if (ssl_) {
    const int got = SSL_read(static_cast<SSL*>(ssl_), into, static_cast<int>(size));
    return got > 0 ? got : 0;
  }
  const ssize_t got = ::recv(fd_, into, size, 0);
  return got > 0 ? got : 0;
}

std::string Conn::read_head() {
  char piece[4096];
  for (;;) {
    // Bytes after the blank line stay in pending_ for a later read_exact or ws_read, since one
    // read may carry the head and part of the body.
    if (const size_t end = pending_.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      return head;
    }
    const long got = read_some(piece, sizeof piece);
    // A peer that closes before a complete head yields an empty string, even when part of a head
    // was buffered.
    if (got == 0) return {};
    pending_.append(piece, static_cast<size_t>(got));
  }
}

std::string Conn::read_exact(size_t n) {
  char piece[4096];
  // Buffered bytes are served first and only what is still missing is read; on close the result is
  // shorter than n, so callers compare its size.
  while (pending_.size() < n) {
    const long got = read_some(piece, sizeof piece);
    if (got == 0) break;
    pending_.append(piece, static_cast<size_t>(got));
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  return out;
}

bool Conn::write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Loops because send and SSL_write may take only part of the buffer. MSG_NOSIGNAL keeps a
    // plain write from raising SIGPIPE, while TLS writes rely on the handler thread having blocked
    // that signal.
    long sent = ssl_ ? SSL_write(static_cast<SSL*>(ssl_), bytes.data() + done, static_cast<int>(bytes.size() - done))
                     : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Only shuts the socket down; the descriptor stays open until the server's destructor closes it.
void Conn::close() { ::shutdown(fd_, SHUT_RDWR); }

void Conn::reset() {
  // Linger on with a zero timeout makes the final close send a reset rather than a FIN.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  // The socket goes with its last descriptor; /dev/null keeps the number for the server's close.
  const int placeholder = ::open("/dev/null", O_RDONLY);
  ::dup2(placeholder, fd_);
  ::close(placeholder);
}

// Skips the request line and then checks each header line. A header matches only when its colon
// sits exactly at the name's length, so "Host" does not match "Hostname: x". Leading spaces of the
// value are dropped.
std::optional<std::string> header_value(const std::string& head, std::string_view name) {
  size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const size_t next = head.find("\r\n", line + 2);
    const std::string text = head.substr(line + 2, next - line - 2);
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon == name.size() && strncasecmp(text.data(), name.data(), name.size()) == 0) {
      size_t start = colon + 1;
      while (start < text.size() && text[start] == ' ') ++start;
      return text.substr(start);
    }
    line = next;
  }
  return std::nullopt;
}

// Builds Sec-WebSocket-Accept as the WebSocket handshake defines it: the client's key plus the
// protocol's fixed GUID, hashed with SHA-1 and Base64-encoded. The 20-byte digest becomes 28
// characters.
void Conn::ws_accept(const std::string& head) {
  const std::string key = header_value(head, "Sec-WebSocket-Key").value_or("") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  unsigned char encoded[64];
  const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(length)) + "\r\n\r\n");
}

// Server frames are never masked; fin false lets a test send fragments. A 300-byte payload gives
// length bytes 126, 0x01, 0x2C. Below 126 the size fits the second byte, and above 65535 it takes
// 127 plus eight bytes.
void Conn::ws_frame(uint8_t opcode, std::string_view payload, bool fin) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  frame += payload;
  write(frame);
}

// ok stays false whenever the peer closes mid-frame, so a test can tell a vanished client from a
// real frame.
Conn::Frame Conn::ws_read() {
  Frame frame;
  const std::string start = read_exact(2);
  if (start.size() < 2) return frame;
  frame.fin = (start[0] & 0x80) != 0;
  frame.opcode = start[0] & 0x0f;
  uint64_t length = start[1] & 0x7f;
  // The extended length is big-endian: 0x01 0x00 after marker 126 gives 256.
  if (length == 126 || length == 127) {
    const std::string more = read_exact(length == 126 ? 2 : 8);
    length = 0;
    for (unsigned char c : more) length = (length << 8) | c;
  }
  // Client frames carry a 4-byte mask, and payload byte i is XORed with mask byte i % 4.
  const std::string mask = (start[1] & 0x80) ? read_exact(4) : std::string();
  frame.payload = read_exact(length);
  if (frame.payload.size() < length) return frame;
  if (mask.size() == 4)
    for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
  frame.ok = true;
  return frame;
}

// The certificate is loaded before the socket exists, so a bad file throws before any thread
// starts.
NetServer::NetServer(Handler handler, std::optional<Tls> tls) : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(context, tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the test certificate could not be loaded");
    tls_context_ = context;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves sin_port at 0, so bind picks a free port, which getsockname then
  // reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("the test server could not listen");
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void NetServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms timeout lets the loop notice stopping_ even when no client arrives, which bounds
    // the destructor's join.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Counted before the handshake, so failed TLS handshakes are included.
    ++accepted_;
    std::lock_guard lock(lock_);
    // Threads only call shutdown, never close, so this number cannot be reused before the
    // destructor closes it.
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      // A TLS write to a client that has hung up (its close_notify at the end, too) fails with
      // EPIPE instead of ending the test program.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      SSL* ssl = nullptr;
      if (tls_context_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
      }
      Conn conn(fd, ssl);
      handler_(conn);
      if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

NetServer::~NetServer() {
  // Stopping the acceptor first freezes fds_ and threads_. Shutting the sockets down then wakes
  // handlers blocked in reads, so the joins can finish.
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(lock_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : threads_) thread.join();
  for (int fd : fds_) ::close(fd);
  ::close(listen_fd_);
  if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

// Runs openssl through the shell inside folder. Its output goes to openssl.log, and on a nonzero
// exit that text goes into the exception.
static void openssl(const std::string& arguments, const std::filesystem::path& folder) {
  const std::string command = "cd '" + folder.string() + "' && openssl " + arguments + " >openssl.log 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl " + arguments + " failed: " + read_file(folder / "openssl.log"));
}

// The local static makes the certificates once per process, and the static TempDir keeps their
// folder for the whole run.
const TestPki& TestPki::get() {
  static const TestPki pki = [] {
    static TempDir dir;
    TestPki made;
    made.folder = dir.path();
    const auto& f = made.folder;
    // Makes a fresh 2048-bit key and CSR. With no dates, x509 -req signs for 30 days; otherwise
    // the ca command is used, whose database files are written before any leaf.
    auto leaf = [&](const std::string& name, const std::string& host_names, const std::string& issuer,
                    const std::string& dates) {
      write_file(f / (name + ".ext"), "subjectAltName=" + host_names + "\nbasicConstraints=CA:FALSE\n");
      openssl("req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name, f);
      if (dates.empty()) {
        openssl("x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
                    ".key -CAcreateserial -days 30 -extfile " + name + ".ext -out " + name + ".pem",
                f);
      } else {
        openssl("ca -batch -config ca.cnf -cert " + issuer + ".pem -keyfile " + issuer + ".key -in " + name +
                    ".csr -out " + name + ".pem -notext " + dates + " -extfile " + name + ".ext",
                f);
      }
      return NetServer::Tls{f / (name + ".pem"), f / (name + ".key")};
    };
    openssl("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=Pellomar-Test-Authority",
            f);
    openssl("req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 30 -subj /CN=Rogue-Authority", f);
    // index.txt, serial and ca.cnf are the database that the ca command reads; policy any asks
    // only for a common name.
    write_file(f / "index.txt", "");
    write_file(f / "serial", "1000\n");
    write_file(f / "ca.cnf",
               "[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
               "default_md=sha256\npolicy=any\nunique_subject=no\n[any]\ncommonName=supplied\n");
    made.authority = f / "ca.pem";
    made.good = leaf("localhost", "DNS:localhost,IP:127.0.0.1", "ca", "");
    made.wrong_host = leaf("other", "DNS:other.example", "ca", "");
    made.expired =
        leaf("expired", "DNS:localhost,IP:127.0.0.1", "ca", "-startdate 20200101000000Z -enddate 20200201000000Z");
    // Same host names as good but issued by rogue, so only the issuer differs.
    made.unknown = leaf("stranger", "DNS:localhost,IP:127.0.0.1", "rogue", "");
    return made;
  }();
  return pki;
}

}  // namespace pellomar::test_support
