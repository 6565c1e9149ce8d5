#ifndef CONNECTION_PROBE_H
#define CONNECTION_PROBE_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A listening socket on 127.0.0.1 that nobody should reach: tests point an
// address at it and ask afterwards whether anything connected, in any
// protocol, TLS or clear.
class ConnectionProbe
{
public:
    ConnectionProbe()
    {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(mFd, 16) != 0 || ::getsockname(mFd, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
            return;
        mPort = ntohs(addr.sin_port);
    }
    ~ConnectionProbe()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    ConnectionProbe(const ConnectionProbe &) = delete;
    ConnectionProbe &operator=(const ConnectionProbe &) = delete;

    int port() const { return mPort; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(mPort); }

    // Whether a connection is waiting; each one is taken and closed.
    bool connected()
    {
        bool any = false;
        for (int fd; (fd = ::accept(mFd, nullptr, nullptr)) >= 0;) {
            ::close(fd);
            any = true;
        }
        return any;
    }

private:
    int mFd = -1;
    int mPort = 0;
};

#endif // CONNECTION_PROBE_H
