// Run at configure time: can a test process here have a loopback of its own?
#include "private_loopback.h"

#include <cstdio>

int main()
{
    std::string why;
    if (ws_test::enterPrivateLoopback(why))
        return 0;
    std::printf("%s\n", why.c_str());
    return 1;
}
