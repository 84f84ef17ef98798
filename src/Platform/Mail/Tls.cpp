// TLS for the socket handler through OpenSSL: a client context per
// connection (so the trust store is read as the environment names it when
// connecting), peer verification with the host name or IP address, and a
// socket BIO of ours that writes with MSG_NOSIGNAL.
#include "Platform/Mail/Tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "Platform/Mail/Clients.h"
#include "Rtl/Strings.h"

namespace Platform::Mail::detail {

namespace {

// Runs a client TLS session over a socket that the caller has connected and still owns. OpenSSL's
// traffic goes through a custom BIO that carries the descriptor in its data pointer and marks a
// would-block result as retryable. Start builds the context and session and completes the
// handshake. Read and Write then repeat their OpenSSL call, with WaitFor polling the socket
// between tries. Start must succeed before Read or Write, and Shutdown, which the destructor also
// calls, frees whatever Start made, even after a failed handshake.
int SocketOf(BIO* b) noexcept { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int BioWrite(BIO* b, const char* data, int size)
{
    BIO_clear_retry_flags(b);
    const ssize_t r = ::send(SocketOf(b), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (r < 0) {
        // The retry flag turns this -1 into SSL_ERROR_WANT_WRITE, so WaitFor polls instead of
        // raising. EINTR counts as not ready too.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
        return -1;
    }
    return static_cast<int>(r);
}

int BioRead(BIO* b, char* data, int size)
{
    BIO_clear_retry_flags(b);
    const ssize_t r = ::recv(SocketOf(b), data, static_cast<size_t>(size), 0);
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(b);
        return -1;
    }
    // A result of 0 is the peer's end of stream and carries no retry flag; Read recognises it by
    // errno still being 0.
    return static_cast<int>(r);
}

// OpenSSL flushes its BIO after handshake messages and takes 0 for a failure, so the flush must
// answer 1 although nothing is buffered here.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b)
{
    BIO_set_init(b, 1);
    return 1;
}

// The descriptor stays open, since it belongs to the caller of Start.
int BioDestroy(BIO*) { return 1; }

BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessaloom socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        BIO_meth_set_destroy(m, BioDestroy);
        return m;
    }();
    return method;
}

// The oldest error OpenSSL queued, or AFallback.
std::string OpenSslError(const char* AFallback)
{
    const unsigned long e = ERR_get_error();
    // Entries left in the queue would make SSL_get_error misjudge the next call on this thread.
    ERR_clear_error();
    if (e == 0) return AFallback;
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

[[noreturn]] void RaiseTls(const std::string& AText)
{
    Rtl::Raise<EIdTLSError>(Rtl::FromUtf8(AText));
}

// Waits for what SSL_get_error asks; false at the deadline. Any other answer raises.
bool WaitFor(ssl_st* ASsl, int AFd, int AResult, TDeadline ADeadline, const char* AWhat)
{
    const int e = SSL_get_error(ASsl, AResult);
    if (e == SSL_ERROR_WANT_READ) return WaitSocket(AFd, POLLIN, ADeadline);
    if (e == SSL_ERROR_WANT_WRITE) return WaitSocket(AFd, POLLOUT, ADeadline);
    if (e == SSL_ERROR_SYSCALL && errno != 0) {
        // errno is copied before any other call can change it.
        const int err = errno;
        ERR_clear_error();
        RaiseTls(std::string(AWhat) + ": " + std::strerror(err));
    }
    RaiseTls(std::string(AWhat) + ": " + OpenSslError("the connection was closed"));
}

}  // namespace

TTlsChannel::~TTlsChannel() { Shutdown(); }

void TTlsChannel::Start(int Fd, const std::string& AHost, TDeadline ADeadline)
{
    ERR_clear_error();
    FFd = Fd;
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx) RaiseTls("TLS negotiation failed: " + OpenSslError("no TLS context"));
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(FCtx);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(FCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ERR_clear_error();
    FSsl = SSL_new(FCtx);
    if (!FSsl) RaiseTls("TLS negotiation failed: " + OpenSslError("no TLS session"));
    BIO* bio = BIO_new(SocketMethod());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(Fd)));
    // With the same BIO for both directions the session takes over a single reference, and
    // SSL_free releases it.
    SSL_set_bio(FSsl, bio, bio);

    unsigned char address[16];
    // A literal address is matched against the certificate's IP entries and sends no SNI, which
    // carries host names only.
    if (inet_pton(AF_INET, AHost.c_str(), address) == 1 || inet_pton(AF_INET6, AHost.c_str(), address) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), AHost.c_str());
    } else {
        SSL_set_tlsext_host_name(FSsl, AHost.c_str());
        SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(FSsl, AHost.c_str());
    }
    SSL_set_connect_state(FSsl);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int r = SSL_connect(FSsl);
        if (r == 1) return;
        const long verify = SSL_get_verify_result(FSsl);
        // The result stays X509_V_OK until a check fails, so a handshake merely waiting for data
        // passes on to WaitFor.
        if (verify != X509_V_OK) {
            ERR_clear_error();
            RaiseTls(std::string("TLS negotiation failed: certificate verification failed: ") +
                     X509_verify_cert_error_string(verify));
        }
        if (!WaitFor(FSsl, Fd, r, ADeadline, "TLS negotiation failed")) RaiseTls("TLS negotiation timed out.");
    }
}

size_t TTlsChannel::Read(char* ABuffer, size_t ASize, TDeadline ADeadline)
{
    for (;;) {
        ERR_clear_error();
        errno = 0;
        size_t got = 0;
        const int r = SSL_read_ex(FSsl, ABuffer, ASize, &got);
        if (r == 1) return got;
        const int e = SSL_get_error(FSsl, r);
        // A close notification gives ZERO_RETURN. A peer that just closes the socket gives SYSCALL
        // with errno still at the 0 set above.
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) {
            ERR_clear_error();
            return 0;
        }
        if (!WaitFor(FSsl, FFd, r, ADeadline, "TLS read failed")) Rtl::Raise<EIdReadTimeout>(RSReadTimeout);
    }
}

void TTlsChannel::Write(std::string_view ABytes, int32_t ATimeout)
{
    while (!ABytes.empty()) {
        ERR_clear_error();
        errno = 0;
        size_t written = 0;
        const int r = SSL_write_ex(FSsl, ABytes.data(), ABytes.size(), &written);
        if (r == 1) {
            ABytes.remove_prefix(written);
            continue;
        }
        // ABytes is unchanged here, so the retry repeats the same pointer and length, as OpenSSL
        // demands. The deadline starts anew for each wait, so ATimeout limits a stall and not the
        // whole write.
        if (!WaitFor(FSsl, FFd, r, DeadlineAfter(ATimeout), "TLS write failed"))
            Rtl::Raise<EIdException>(u"Write timed out.");
    }
}

bool TTlsChannel::Pending() const noexcept { return FSsl && SSL_pending(FSsl) > 0; }

void TTlsChannel::Shutdown() noexcept
{
    if (FSsl) {
        // Called once, this sends our notification and does not wait for the peer's.
        SSL_shutdown(FSsl);
        SSL_free(FSsl);
        FSsl = nullptr;
    }
    if (FCtx) {
        SSL_CTX_free(FCtx);
        FCtx = nullptr;
    }
    ERR_clear_error();
}

}  // namespace Platform::Mail::detail
