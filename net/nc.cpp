// nc: connect to one TCP host and port and relay standard input and output over it.
// End of input only half-closes the connection; the program ends when the server closes.
#include <cerrno>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/confine.h"
#include "core/diag.h"
#include "core/registry.h"
#include "net/address.h"

namespace {

constexpr size_t RELAY_BUFFER = 4097;

}  // namespace

int nc_main(int argc, char **argv) {
    if (argc != 3) print_usage_and_exit();
    int sock = connect_tcp_host_port(argv[1], port_from_text(argv[2], "tcp", 0));
    confine_process(ConfineProfile::nc);
    static char buffer[RELAY_BUFFER];
    bool input_open = true;
    for (;;) {
        fd_set ready;
        FD_ZERO(&ready);
        if (input_open) FD_SET(0, &ready);
        FD_SET(sock, &ready);
        if (select(sock + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            fatal_errno("select");
        }
        if (input_open && FD_ISSET(0, &ready)) {
            ssize_t n = read_retry(0, buffer, sizeof buffer);
            if (n <= 0) {
                shutdown(sock, SHUT_WR);
                input_open = false;
            } else {
                checked_write(sock, buffer, n);
            }
        }
        if (FD_ISSET(sock, &ready)) {
            ssize_t n = read_retry(sock, buffer, sizeof buffer);
            if (n <= 0) return 0;
            checked_write(1, buffer, n);
        }
    }
}
