// A listening TCP socket on 127.0.0.1, on a port the system picks, closed
// when it goes. The kernel takes connections into its queue whether or not
// anyone accepts them, so on its own it is a server that never answers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace TestSupport {

class TLoopbackListener {
public:
    explicit TLoopbackListener(int Backlog = 8)
    {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(FFd, Backlog) == 0 && ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            FPort = ntohs(address.sin_port);
    }
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;
    ~TLoopbackListener() { Close(); }

    // 0 when the socket could not be made to listen.
    uint16_t Port() const noexcept { return FPort; }
    // Whether a connection waits in the queue: someone reached the port.
    bool Reached() const noexcept
    {
        pollfd waiting{FFd, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
    }
    void Close() noexcept
    {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
    uint16_t FPort = 0;
};

}  // namespace TestSupport
