/* A slow peer on loopback for the board's confinement tests: it takes one request, then
 * waits until a gate file exists before it answers, so that the client is held mid-job.
 *   peer tcp REPLY GATE SAVED   accepts one connection, reads the request (up to a blank
 *                               line or the end of the stream), answers with REPLY's bytes
 *   peer udp REPLY GATE SAVED   answers one TFTP read request with one DATA block holding
 *                               REPLY (under 512 bytes) and reads the client's ACK
 * Prints the port once it listens and serves from a child in the background; SAVED
 * appears (whole) once the exchange is over: the request, and for udp the ACK, as text.
 * Test-only helper, like runas: the system itself has no server to test its clients with. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char reply[65536];
static size_t reply_size;

static void die(const char *what) {
    perror(what);
    exit(1);
}

static void wait_for_gate(const char *gate) {
    for (int i = 0; i < 3000 && access(gate, F_OK) != 0; i++) usleep(20000);
}

static void save(const char *path, const char *text, size_t size) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.part", path);
    FILE *f = fopen(temporary, "w");
    if (!f || fwrite(text, 1, size, f) != size || fclose(f) != 0 || rename(temporary, path) != 0)
        die(path);
}

static void serve_tcp(int listener, const char *gate, const char *saved) {
    int conn = accept(listener, NULL, NULL);
    if (conn < 0) die("accept");
    char request[8192];
    size_t got = 0;
    while (got < sizeof request - 1) {
        ssize_t n = read(conn, request + got, sizeof request - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
        request[got] = '\0';
        if (strstr(request, "\r\n\r\n")) break;
    }
    wait_for_gate(gate);
    if (write(conn, reply, reply_size) != (ssize_t)reply_size) die("write");
    close(conn);
    save(saved, request, got);
}

static void serve_udp(int sock, const char *gate, const char *saved) {
    unsigned char packet[600];
    struct sockaddr_in client;
    socklen_t length = sizeof client;
    ssize_t n = recvfrom(sock, packet, sizeof packet - 1, 0, (struct sockaddr *)&client, &length);
    if (n < 4 || packet[0] != 0 || packet[1] != 1) die("read request");
    packet[n] = '\0';
    char text[1400];
    const char *name = (const char *)packet + 2;
    const char *mode = name + strlen(name) + 1;
    int size = snprintf(text, sizeof text, "RRQ %s %s\n", name, mode < (char *)packet + n ? mode : "");
    wait_for_gate(gate);
    unsigned char data[516] = {0, 3, 0, 1};
    memcpy(data + 4, reply, reply_size);
    if (sendto(sock, data, 4 + reply_size, 0, (struct sockaddr *)&client, length) < 0)
        die("sendto");
    for (;;) {  /* requests resent while the client waited come first */
        n = recv(sock, packet, sizeof packet, 0);
        if (n < 0) die("recv");
        if (n >= 4 && packet[0] == 0 && packet[1] == 4) break;
    }
    size += snprintf(text + size, sizeof text - size, "ACK %u\n", packet[2] << 8 | packet[3]);
    save(saved, text, (size_t)size);
}

int main(int argc, char **argv) {
    if (argc != 5 || (strcmp(argv[1], "tcp") != 0 && strcmp(argv[1], "udp") != 0)) {
        fputs("usage: peer tcp|udp REPLY GATE SAVED\n", stderr);
        return 2;
    }
    int tcp = strcmp(argv[1], "tcp") == 0;
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) die(argv[2]);
    ssize_t n = read(fd, reply, sizeof reply);
    if (n < 0 || (!tcp && n > 512)) die("reply");
    reply_size = (size_t)n;
    close(fd);

    int sock = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (sock < 0 || bind(sock, (struct sockaddr *)&address, length) != 0 ||
        (tcp && listen(sock, 4) != 0) ||
        getsockname(sock, (struct sockaddr *)&address, &length) != 0)
        die("listen");
    printf("%u\n", ntohs(address.sin_port));
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid > 0) return 0;
    /* The caller reads the port up to the end of this output: the child lets it go. */
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) die("/dev/null");
    close(null);
    alarm(60);  /* never outlives a test that went wrong */
    if (tcp) serve_tcp(sock, argv[3], argv[4]);
    else serve_udp(sock, argv[3], argv[4]);
    return 0;
}
