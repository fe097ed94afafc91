// Signs in from a private mount namespace in which the system's certificate
// bundle is the file given, so the sign-in tests can show that a server whose
// certificate the system trusts is accepted without touching the real bundle.
//   login_probe <bundle> <server url> <user> <password>
// Exit status: 0 signed in, 1 sign-in failed (its text on stdout), 3 no namespace.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/accounts/login.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: login_probe <bundle> <server url> <user> <password>\n");
    return 2;
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(argv[1], "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0) {
    std::printf("no private mount namespace: %s\n", std::strerror(errno));
    return 3;
  }
  auto result = api::accounts::login_to_server(argv[3], argv[4], argv[2]);
  if (!result) {
    std::printf("%s\n", result.error().text().c_str());
    return 1;
  }
  std::printf("signed in\n");
  return 0;
}
