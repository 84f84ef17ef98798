// TLS over a connected non-blocking socket through OpenSSL, for the socket
// handler. The server's chain and name are verified against OpenSSL's
// default trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured); bytes go
// out with send(MSG_NOSIGNAL), so a closed peer never raises SIGPIPE.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;

namespace Platform::Mail::detail {

using TDeadline = std::chrono::steady_clock::time_point;

// Now plus a time-out in ms (0 or less: 60 s).
TDeadline DeadlineAfter(int32_t ATimeout) noexcept;
// Waits until Fd is ready for AEvents (poll flags); false when the deadline passes.
bool WaitSocket(int Fd, short AEvents, TDeadline ADeadline);

class TTlsChannel {
public:
    TTlsChannel() = default;
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;
    ~TTlsChannel();

    // The handshake; raises EIdTLSError naming the verification error.
    void Start(int Fd, const std::string& AHost, TDeadline ADeadline);
    // Bytes read into ABuffer, 0 when the peer closed; raises on errors and at the deadline.
    size_t Read(char* ABuffer, size_t ASize, TDeadline ADeadline);
    // Raises on errors and when a wait outlasts ATimeout.
    void Write(std::string_view ABytes, int32_t ATimeout);
    // Decrypted bytes waiting in OpenSSL.
    bool Pending() const noexcept;
    // A close notification, sent without waiting; then freed.
    void Shutdown() noexcept;

private:
    ssl_ctx_st* FCtx = nullptr;
    ssl_st* FSsl = nullptr;
    int FFd = -1;
};

}  // namespace Platform::Mail::detail
