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
#include <vector>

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
    // Takes the next connection of the queue (waiting up to 10 s for one) and
    // answers the client's port, 0 when none came; the connection stays open
    // while the listener lives.
    uint16_t AcceptPeerPort()
    {
        pollfd p{FFd, POLLIN, 0};
        if (FFd < 0 || ::poll(&p, 1, 10000) != 1) return 0;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(FFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) return 0;
        FAccepted.push_back(fd);
        return ntohs(peer.sin_port);
    }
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
        for (const int fd : FAccepted) ::close(fd);
        FAccepted.clear();
    }

private:
    std::vector<int> FAccepted;
    int FFd = -1;
    uint16_t FPort = 0;
};

}  // namespace TestSupport
