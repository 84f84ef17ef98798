// The socket handler: host names through getaddrinfo (IPv4 and IPv6), a
// non-blocking connect bounded by the connect time-out, local binding to an
// address, a port or the first port of a range that connects, and reads
// and writes whose every wait is bounded (reads also by a deadline for the
// whole of what they read). A failed read or write, a time-out or an
// over-long line closes the socket before it raises.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/Mail/Clients.h"
#include "Platform/Mail/Tls.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Platform::Mail {

namespace detail {

TDeadline DeadlineAfter(int32_t ATimeout) noexcept
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout > 0 ? ATimeout : 60000);
}

bool WaitSocket(int Fd, short AEvents, TDeadline ADeadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{Fd, AEvents, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;   // errors and hang-ups show in the next call
        if (r < 0 && errno != EINTR) return true;
    }
}

}  // namespace detail

namespace {

using detail::TDeadline;

inline constexpr size_t ChunkSize = 16 * 1024;

std::string ErrnoText(int AError)
{
    char buffer[256];
    return strerror_r(AError, buffer, sizeof buffer);
}

// The socket error for an errno value, with ACause beside it (none when empty).
[[noreturn]] void RaiseSocketError(int AError, Rtl::UnicodeString ACause = {})
{
    Rtl::RaiseWithCause<EIdSocketError>(std::move(ACause), AError,
                                        Rtl::Format(u"Socket Error # %d\n%s.", {AError, Rtl::FromUtf8(ErrnoText(AError))}));
}

struct TAddrInfo {
    addrinfo* List = nullptr;
    ~TAddrInfo()
    {
        if (List) freeaddrinfo(List);
    }
};

// The local ports a connection is made from: BoundPort, or the range
// BoundPortMin to BoundPortMax when BoundPort is 0 and the range is set.
struct TLocalPorts {
    uint32_t First = 0, Last = 0;
    bool Range = false;
    explicit TLocalPorts(const TIdSocketOptions& AOptions)
        : First(AOptions.BoundPort), Last(AOptions.BoundPort),
          Range(AOptions.BoundPort == 0 && AOptions.BoundPortMax != 0 && AOptions.BoundPortMin <= AOptions.BoundPortMax)
    {
        if (Range) First = AOptions.BoundPortMin, Last = AOptions.BoundPortMax;
    }
};

// Binds Fd (of AFamily) to BoundIP and APort; 0 or the errno.
int BindSocket(int Fd, int AFamily, const TIdSocketOptions& AOptions, uint32_t APort)
{
    sockaddr_storage address{};
    socklen_t length = AFamily == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    address.ss_family = static_cast<sa_family_t>(AFamily);
    if (!AOptions.BoundIP.empty()) {
        addrinfo hints{};
        hints.ai_family = AFamily;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        TAddrInfo local;
        if (getaddrinfo(Rtl::ToUtf8(AOptions.BoundIP).c_str(), nullptr, &hints, &local.List) != 0 || !local.List)
            return EADDRNOTAVAIL;
        std::memcpy(&address, local.List->ai_addr, local.List->ai_addrlen);
        length = local.List->ai_addrlen;
    }
    const uint16_t net = htons(static_cast<uint16_t>(APort));
    if (AFamily == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = net;
    else reinterpret_cast<sockaddr_in*>(&address)->sin_port = net;
    return ::bind(Fd, reinterpret_cast<sockaddr*>(&address), length) == 0 ? 0 : errno;
}

// Whether a port of a range that failed with AError leaves the next one worth
// a try: the port is held (by a listener, or by a connection to the same
// peer, which only connect finds) or is not ours to bind.
bool NextPortMayDo(int AError) noexcept { return AError == EADDRINUSE || AError == EADDRNOTAVAIL || AError == EACCES; }

}  // namespace

struct TIdIOHandlerSocket::TState {
    int Fd = -1;
    std::unique_ptr<detail::TTlsChannel> Tls;
    std::string In;        // received, not yet read from InPos on
    size_t InPos = 0;

    void Close() noexcept
    {
        if (Tls) {
            Tls->Shutdown();
            Tls.reset();
        }
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
        In.clear();
        In.shrink_to_fit();
        InPos = 0;
    }

    // Receives once into In; 0 when the peer closed.
    size_t Fill(TDeadline ADeadline, TIdConnectionIntercept* AIntercept)
    {
        if (InPos == In.size()) {
            In.clear();
            InPos = 0;
        } else if (InPos >= ChunkSize * 4) {
            In.erase(0, InPos);
            InPos = 0;
        }
        char buffer[ChunkSize];
        size_t got = 0;
        if (Tls) {
            got = Tls->Read(buffer, sizeof buffer, ADeadline);
        } else {
            for (;;) {
                const ssize_t r = ::recv(Fd, buffer, sizeof buffer, 0);
                if (r >= 0) {
                    got = static_cast<size_t>(r);
                    break;
                }
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseSocketError(errno);
                if (!detail::WaitSocket(Fd, POLLIN, ADeadline)) Rtl::Raise<EIdReadTimeout>(RSReadTimeout);
            }
        }
        if (got == 0) return 0;
        if (AIntercept) {
            std::string bytes(buffer, got);
            AIntercept->Receive(bytes);
            In += bytes;
        } else {
            In.append(buffer, got);
        }
        return got;
    }
};

TIdIOHandlerSocket::TIdIOHandlerSocket(Rtl::TComponent* AOwner) : TIdIOHandler(AOwner), FState(std::make_unique<TState>()) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() { FState->Close(); }

bool TIdIOHandlerSocket::Opened() const noexcept { return FState->Fd >= 0; }

bool TIdIOHandlerSocket::TLSActive() const noexcept { return FState->Tls != nullptr; }

void TIdIOHandlerSocket::Close() noexcept { FState->Close(); }

void TIdIOHandlerSocket::Open(const TIdSocketOptions& AOptions)
{
    Close();
    if (AOptions.Host.empty()) Rtl::Raise<EIdException>(u"A host name is required.");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    TAddrInfo found;
    const std::string host = Rtl::ToUtf8(AOptions.Host);
    if (const int r = getaddrinfo(host.c_str(), std::to_string(AOptions.Port).c_str(), &hints, &found.List); r != 0)
        Rtl::Raise<EIdSocketError>(11001, Rtl::Format(u"Could not resolve host \"%s\": %s",
                                                      {AOptions.Host, Rtl::FromUtf8(gai_strerror(r))}));
    const bool bind = !AOptions.BoundIP.empty() || AOptions.BoundPort != 0 || AOptions.BoundPortMax != 0;
    const TLocalPorts ports(AOptions);
    const TDeadline deadline = detail::DeadlineAfter(AOptions.ConnectTimeout);
    int error = ECONNREFUSED;
    bool rangeUsedUp = false;
    for (const addrinfo* ai = found.List; ai; ai = ai->ai_next) {
        // Each port of the range in turn, on a socket of its own, until one
        // connects or fails for another reason than the port.
        rangeUsedUp = false;
        for (uint32_t port = ports.First; port <= ports.Last; ++port) {
            const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) {
                error = errno;
                break;
            }
            const int one = 1;
            if (AOptions.ReuseSocket != rsFalse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (!AOptions.UseNagle) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            int e = bind ? BindSocket(fd, ai->ai_family, AOptions, port) : 0;
            if (e == 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                e = errno;
                if (e == EINPROGRESS || e == EINTR) {
                    if (!detail::WaitSocket(fd, POLLOUT, deadline)) {
                        ::close(fd);
                        Rtl::Raise<EIdConnectTimeout>(RSConnectTimeout);
                    }
                    socklen_t size = sizeof e;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &size) != 0) e = errno;
                }
            }
            if (e == 0) {
                FState->Fd = fd;
                return;
            }
            error = e;
            ::close(fd);
            if (!ports.Range || !NextPortMayDo(e)) break;
            rangeUsedUp = port == ports.Last;
        }
    }
    if (rangeUsedUp)
        RaiseSocketError(error, Rtl::Format(u"no local port from %d to %d (BoundPortMin to BoundPortMax) is free for it",
                                            {static_cast<int32_t>(ports.First), static_cast<int32_t>(ports.Last)}));
    RaiseSocketError(error);
}

bool TIdIOHandlerSocket::CheckOpen() noexcept
{
    TState& s = *FState;
    if (s.Fd < 0) return false;
    if (s.InPos < s.In.size() || (s.Tls && s.Tls->Pending())) return true;
    pollfd p{s.Fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLNVAL)) {
        Close();
        return false;
    }
    char c;
    const ssize_t n = ::recv(s.Fd, &c, 1, MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close();
        return false;
    }
    return true;
}

void TIdIOHandlerSocket::StartTLS(UnicodeStringView AHost, int32_t ATimeout)
{
    TState& s = *FState;
    if (s.Fd < 0) Rtl::Raise<EIdException>(RSNotConnected);
    if (s.Tls) return;
    try {
        // Plain text the server sent ahead of the negotiation must not pass as protected.
        if (s.InPos < s.In.size()) Rtl::Raise<EIdTLSError>(u"TLS negotiation failed: the server sent data ahead of it.");
        s.Tls = std::make_unique<detail::TTlsChannel>();
        s.Tls->Start(s.Fd, Rtl::ToUtf8(AHost), detail::DeadlineAfter(ATimeout));
    } catch (...) {
        Close();
        throw;
    }
}

void TIdIOHandlerSocket::Write(std::string_view ABytes, int32_t ATimeout)
{
    TState& s = *FState;
    if (s.Fd < 0) Rtl::Raise<EIdException>(RSNotConnected);
    try {
        if (s.Tls) return s.Tls->Write(ABytes, ATimeout);
        while (!ABytes.empty()) {
            const ssize_t r = ::send(s.Fd, ABytes.data(), ABytes.size(), MSG_NOSIGNAL);
            if (r >= 0) {
                ABytes.remove_prefix(static_cast<size_t>(r));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseSocketError(errno);
            if (!detail::WaitSocket(s.Fd, POLLOUT, detail::DeadlineAfter(ATimeout)))
                Rtl::Raise<EIdException>(u"Write timed out.");
        }
    } catch (...) {
        Close();
        throw;
    }
}

std::string TIdIOHandlerSocket::ReadLn(size_t AMaxLength, int32_t ATimeout, TIdConnectionIntercept* AIntercept,
                                       TReadDeadline AUntil)
{
    TState& s = *FState;
    if (s.Fd < 0) Rtl::Raise<EIdException>(RSNotConnected);
    try {
        const TDeadline deadline = std::min(detail::DeadlineAfter(ATimeout), AUntil);
        size_t scanned = 0;   // bytes after InPos known to hold no LF (Fill may move InPos)
        for (;;) {
            const size_t nl = s.In.find('\n', s.InPos + scanned);
            const size_t end = nl == std::string::npos ? s.In.size() : nl;
            // A CR may still end the line: one byte beyond the limit is allowed until LF shows.
            const size_t length = end - s.InPos - (end > s.InPos && s.In[end - 1] == '\r' ? 1 : 0);
            if (length > AMaxLength)
                Rtl::Raise<EIdException>(Rtl::Format(u"A line longer than %d bytes was received.",
                                                     {static_cast<int64_t>(AMaxLength)}));
            if (nl != std::string::npos) {
                std::string line = s.In.substr(s.InPos, length);
                s.InPos = nl + 1;
                return line;
            }
            scanned = s.In.size() - s.InPos;
            if (s.Fill(deadline, AIntercept) == 0) Rtl::Raise<EIdConnClosedGracefully>(RSConnectionClosedGracefully);
        }
    } catch (...) {
        Close();
        throw;
    }
}

std::string TIdIOHandlerSocket::ReadAll(size_t AMaxSize, int32_t ATimeout, TIdConnectionIntercept* AIntercept,
                                        TReadDeadline AUntil)
{
    TState& s = *FState;
    if (s.Fd < 0) Rtl::Raise<EIdException>(RSNotConnected);
    try {
        std::string all = s.In.substr(s.InPos);
        s.In.clear();
        s.InPos = 0;
        for (;;) {
            if (all.size() > AMaxSize)
                Rtl::Raise<EIdException>(Rtl::Format(u"More than %d bytes were received.", {static_cast<int64_t>(AMaxSize)}));
            if (s.Fill(std::min(detail::DeadlineAfter(ATimeout), AUntil), AIntercept) == 0) break;
            all += s.In;
            s.In.clear();
        }
        Close();
        return all;
    } catch (...) {
        Close();
        throw;
    }
}

}  // namespace Platform::Mail
