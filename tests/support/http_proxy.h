#ifndef HTTP_PROXY_H
#define HTTP_PROXY_H

#include <sys/types.h>

#include <string>
#include <vector>

// A real HTTP proxy on loopback for one test: tinyproxy (Debian package
// "tinyproxy") run in the foreground as our child, with a configuration of
// its own in a private temporary folder, listening on 127.0.0.1 at a free
// port, optionally asking for Basic credentials. It allows CONNECT to every
// port (no ConnectPort line) and logs at level Connect, so every request it
// reads shows in log() as "Request (file descriptor N): CONNECT host:port
// HTTP/1.1" (refused ones too). The destructor ends the child and removes
// the folder.
//
// With credentials asked for, a CONNECT without them gets "407 Proxy
// Authentication Required" (so a client that answers the challenge shows
// twice in the log), and one with wrong credentials "401 Unauthorized":
// this tinyproxy does not challenge again.
class HttpProxy
{
public:
    HttpProxy(std::string user = std::string(), std::string password = std::string());
    ~HttpProxy();
    HttpProxy(const HttpProxy &) = delete;
    HttpProxy &operator=(const HttpProxy &) = delete;

    // True once the proxy accepts connections (within a few seconds);
    // error() says why not.
    bool start();
    void stop();
    std::string error() const { return mError; }

    std::string host() const { return "127.0.0.1"; }
    int port() const { return mPort; }
    std::string log() const;
    // The targets of the CONNECT requests the proxy read, in order
    // ("127.0.0.1:4433"), refused ones included.
    std::vector<std::string> connects() const;
    // The number of CONNECT requests for target.
    size_t connectsTo(const std::string &target) const;

private:
    bool launch(int port);

    std::string mUser, mPassword;
    std::string mDir;
    pid_t mPid = -1;
    int mPort = 0;
    std::string mError;
};

#endif // HTTP_PROXY_H
