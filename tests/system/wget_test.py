"""wget against nginx on loopback (files, redirections, 404, ranges), scripted Python
HTTP peers for the heads nginx will not send, a forwarding Python proxy, and FTP in
passive mode against pyftpdlib and a scripted FTP peer."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading

from harness import (Case, Re, check, finish, free_port, have, namespace_wrap, peer, run,
                     run_cases, skipped, write_file)

USAGE = Re(r"\nUsage: wget \[-csq\] \[-O file\]")
FIXTURE = {
    "a/b.txt": b"bee\n",
    "index.html": b"<index>\n",
    "big.bin": os.urandom(200 * 1024 + 7),
    "exists.txt": b"server copy\n",
}


# --- scripted peers -----------------------------------------------------------

class HttpPeer:
    """Answers each connection with responses[path] (bytes, or a callable of the
    request) and records every request head it was sent."""

    def __init__(self, responses, family=socket.AF_INET, host="127.0.0.1", default=None):
        self.responses = responses
        self.default = default or b"HTTP/1.1 404 Not Found\r\n\r\n"
        self.requests = []
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                data = conn.recv(4096)
                if not data:
                    return
                head += data
            self.requests.append(head)
            target = head.split(b" ")[1].decode()
            reply = self.responses.get(target, self.default)
            if callable(reply):
                reply = reply(head)
            conn.sendall(reply)

    def close(self):
        self.sock.close()


def forwarding_proxy(head):
    """A proxy: the absolute URL of the request line is fetched with HTTP/1.0."""
    url = head.split(b" ")[1].decode()
    assert url.startswith("http://")
    hostport, _, path = url[7:].partition("/")
    host, _, port = hostport.rpartition(":")
    with socket.create_connection((host, int(port))) as upstream:
        upstream.sendall(b"GET /%s HTTP/1.0\r\nHost: %s\r\n\r\n" % (path.encode(),
                                                                   hostport.encode()))
        reply = b""
        while True:
            data = upstream.recv(65536)
            if not data:
                return reply
            reply += data


def response(status, headers=(), body=b""):
    return b"HTTP/1.1 %s\r\n%s\r\n%s" % (status.encode(),
                                         b"".join(h.encode() + b"\r\n" for h in headers), body)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def has_file(name, data):
    def verify(d, r):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            return "%s not written" % name
        got = read_file(path)
        return None if got == data else "%s holds %r" % (name, got[:60])
    return verify


def no_file(name):
    return lambda d, r: "%s was created" % name if os.path.exists(os.path.join(d, name)) else None


# --- nginx ----------------------------------------------------------------------

def nginx_conf(root, tmp, port, other):
    return """
daemon off;
master_process off;
user root;
worker_processes 1;
pid %(tmp)s/nginx.pid;
error_log %(tmp)s/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %(tmp)s/body;
    proxy_temp_path %(tmp)s/proxy;
    fastcgi_temp_path %(tmp)s/fastcgi;
    uwsgi_temp_path %(tmp)s/uwsgi;
    scgi_temp_path %(tmp)s/scgi;
    absolute_redirect off;
    server {
        listen 127.0.0.1:%(port)d;
        root %(root)s;
        location = /moved { return 302 /a/b.txt; }
        location = /r1 { return 301 /r2; }
        location = /r2 { return 302 /r3; }
        location = /r3 { return 303 /r4; }
        location = /r4 { return 302 /a/b.txt; }
        location = /r0 { return 302 /r1; }
        location = /elsewhere { return 302 http://127.0.0.1:%(other)d/x.txt; }
    }
}
""" % {"tmp": tmp, "root": root, "port": port, "other": other}


tmp_root = tempfile.mkdtemp(prefix="omni-wget-")
root = os.path.join(tmp_root, "www")
for name, data in FIXTURE.items():
    write_file(os.path.join(root, name), data)

other = HttpPeer({"/x.txt": response("200 OK", ["Content-Length: 6"], b"other\n")})

nginx_cases = []
if not have("nginx"):
    skipped("nginx_cases", "nginx is not installed")
else:
    port = free_port()
    conf = os.path.join(tmp_root, "nginx.conf")
    write_file(conf, nginx_conf(root, tmp_root, port, other.port))
    base = "http://127.0.0.1:%d" % port
    connecting = "Connecting to 127.0.0.1:%d (127.0.0.1:%d)\n" % (port, port)
    big = FIXTURE["big.bin"]
    with peer(["nginx", "-c", conf, "-e", os.path.join(tmp_root, "error.log")], port=port):
        proxy = HttpPeer({}, default=forwarding_proxy)
        run_cases([
            Case("saves_last_component", "wget", [base + "/a/b.txt"], err=connecting,
                 check=has_file("b.txt", b"bee\n")),
            Case("quiet_prints_nothing", "wget", ["-q", base + "/big.bin"], err=b"",
                 check=has_file("big.bin", big)),
            Case("no_path_is_index_html", "wget", ["-q", base], check=has_file(
                "index.html", b"<index>\n")),
            Case("slash_path_is_index_html", "wget", ["-q", base + "/"], check=has_file(
                "index.html", b"<index>\n")),
            Case("to_stdout", "wget", ["-q", "-O", "-", base + "/big.bin"], out=big),
            Case("directory_prefix", "wget", ["-q", "-P", "{tmp}/sub", base + "/a/b.txt"],
                 setup=lambda d: os.mkdir(d + "/sub"), check=has_file("sub/b.txt", b"bee\n")),
            Case("o_replaces_existing", "wget", ["-q", "-O", "out", base + "/a/b.txt"],
                 setup=lambda d: write_file(d + "/out", b"old contents, longer\n"),
                 check=has_file("out", b"bee\n")),
            Case("existing_file_kept_without_o", "wget", ["-q", base + "/exists.txt"],
                 setup=lambda d: write_file(d + "/exists.txt", b"mine\n"), status=1,
                 err="wget: can't open 'exists.txt': File exists\n",
                 check=has_file("exists.txt", b"mine\n")),
            Case("not_found_is_error", "wget", ["-q", base + "/nope.txt"], status=1,
                 err="wget: server returned error: HTTP/1.1 404 Not Found\n",
                 check=no_file("nope.txt")),
            Case("spider_writes_nothing", "wget", ["-q", "-s", base + "/a/b.txt"],
                 check=no_file("b.txt")),
            Case("relative_redirect", "wget", [base + "/moved"], err=connecting,
                 check=has_file("moved", b"bee\n")),
            Case("four_redirections_followed", "wget", ["-q", base + "/r1"],
                 check=has_file("r1", b"bee\n")),
            Case("fifth_redirection_fails", "wget", ["-q", base + "/r0"], status=1,
                 err="wget: too many redirections\n", check=no_file("r0")),
            Case("absolute_redirect_to_other_server", "wget", [base + "/elsewhere"],
                 err=connecting + "Connecting to 127.0.0.1:%d (127.0.0.1:%d)\n"
                 % (other.port, other.port), check=has_file("elsewhere", b"other\n")),
            Case("continue_fetches_the_rest", "wget", ["-q", "-c", base + "/big.bin"],
                 setup=lambda d: write_file(d + "/big.bin", big[:1000]),
                 check=has_file("big.bin", big)),
            Case("continue_without_file_fetches_all", "wget", ["-q", "-c", base + "/big.bin"],
                 check=has_file("big.bin", big)),
            Case("continue_ignored_for_stdout", "wget", ["-q", "-c", "-O", "-",
                                                        base + "/a/b.txt"], out=b"bee\n"),
            Case("proxy_from_environment", "wget", [base + "/a/b.txt"],
                 extra_env={"http_proxy": "http://127.0.0.1:%d" % proxy.port},
                 err="Connecting to 127.0.0.1:%d (127.0.0.1:%d)\n" % (proxy.port, proxy.port),
                 check=has_file("b.txt", b"bee\n")),
            Case("proxy_off", "wget", ["-Y", "off", base + "/a/b.txt"],
                 extra_env={"http_proxy": "http://127.0.0.1:%d" % proxy.port}, err=connecting,
                 check=has_file("b.txt", b"bee\n")),
            Case("empty_proxy_is_none", "wget", [base + "/a/b.txt"],
                 extra_env={"http_proxy": ""}, err=connecting, check=has_file("b.txt", b"bee\n")),
        ])
        check("proxy_got_absolute_url", any(r.startswith(
            b"GET http://127.0.0.1:%d/a/b.txt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            % (port, port)) for r in proxy.requests), repr(proxy.requests[:1]))
        check("proxy_off_bypasses_proxy", len(proxy.requests) == 1, repr(proxy.requests))
        proxy.close()

# --- heads nginx does not send ------------------------------------------------------

LONG = "X-Long: " + "a" * 3000
responses = {
    "/plain": response("200 OK", ["Content-Length: 4"], b"data"),
    "/chunked": response("200 OK", ["Transfer-Encoding: chunked"],
                         b"5\r\nhello\r\n0\r\n\r\n"),
    "/chunks": response("200 OK", ["Transfer-Encoding: Chunked  "],
                        b"3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n"),
    "/chunk_negative": response("200 OK", ["Transfer-Encoding: chunked"], b"-5\r\nhello\r\n0\r\n"),
    "/chunk_huge": response("200 OK", ["Transfer-Encoding: chunked"],
                            b"10000000000000000\r\nhello\r\n0\r\n"),
    "/chunk_cut": response("200 OK", ["Transfer-Encoding: chunked"], b"5\r\nhel"),
    "/chunk_no_digits": response("200 OK", ["Transfer-Encoding: chunked"],
                                 b"5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n"),
    "/chunk_size_missing": response("200 OK", ["Transfer-Encoding: chunked"],
                                    b"5\r\nhello\r\n\r\n5\r\nworld\r\n0\r\n\r\n"),
    "/two_lengths": response("200 OK", ["Content-Length: 3", "Content-Length: 5"], b"abcde"),
    "/same_lengths": response("200 OK", ["Content-Length: 3", "Content-Length: 3"], b"abc"),
    "/self_loop": response("302 Found", ["Location: /self_loop"], b""),
    "/folded": response("200 OK", ["X: a", " b", "Content-Length: 3"], b"abc"),
    "/chunked_and_length": response("200 OK", ["Content-Length: 99", "Transfer-Encoding: chunked"],
                                    b"3\r\nabc\r\n0\r\n\r\n"),
    "/loc_control": response("302 Found", ["Location: /plain\x07junk"], b""),
    "/loc_host_control": response("302 Found", ["Location: http://evil\x1b[2J/plain"], b""),
    "/unknown_length": response("200 OK", ["Connection: close"], b"all until close"),
    "/cut_short": response("200 OK", ["Content-Length: 100"], b"only this"),
    "/extra": response("200 OK", ["Content-Length: 3"], b"abcdef"),
    "/underscore": response("200 OK", ["X_Y: z"], b""),
    "/garbage_length": response("200 OK", ["Content-Length: 12abc"], b""),
    "/negative_length": response("200 OK", ["Content-Length: -1"], b""),
    "/overflow_length": response("200 OK", ["Content-Length: 99999999999999999999"], b""),
    "/big_length": response("200 OK", ["Content-Length: 5000000000"], b""),
    "/gzip": response("200 OK", ["Transfer-Encoding: gzip"], b""),
    "/continue": b"HTTP/1.1 100 Continue\r\nX: y\r\n\r\n" + response(
        "200 OK", ["Content-Length: 2"], b"ok"),
    "/long_header": response("200 OK", [LONG, "Content-Length: 2"], b"ok"),
    "/long_status": b"HTTP/1.1 200 OK" + b" " * 1000 + b"tail\r\nContent-Length: 2\r\n\r\nok",
    "/partial": response("206 Partial Content", ["Content-Length: 2"], b"ok"),
    "/ignores_range": response("200 OK", ["Content-Length: 10"], b"0123456789"),
    "/no_response": b"",
    "/control": response("500 Bad\x1b[2J", [], b""),
    "/?x=1": response("200 OK", ["Content-Length: 4"], b"data"),
    "/loc_no_redirect": response("200 OK", ["Location: /plain", "Content-Length: 3"], b"own"),
    "/to_ftp_fail": response("302 Found", ["Location: gopher://x/"], b""),
    # Heads the server cut off before their empty line: the last line may be cut too.
    "/cut_location": b"HTTP/1.0 302 Found\r\nContent-Length: 5\r\nLocation: /cut_target",
    "/cut_after_location": b"HTTP/1.0 302 Found\r\nLocation: /cut_target\r\n",
    "/cut_head": b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n",
    "/cut_continue": b"HTTP/1.1 100 Continue\r\nX: y\r\n",
    "/cut_target": response("200 OK", ["Content-Length: 4"], b"data"),
    "/location_then_headers": response("302 Found", ["Location: /plain", "Location: /other",
                                                     "Content-Length: 0"], b""),
}
hp = HttpPeer(responses)
B = "http://127.0.0.1:%d" % hp.port
run_cases([
    Case("chunked_body", "wget", ["-q", "-O", "-", B + "/chunked"], out=b"hello"),
    Case("chunk_extensions_and_trailer", "wget", ["-q", "-O", "-", B + "/chunks"],
         out=b"abc0123456789"),
    Case("negative_chunk_is_garbage", "wget", ["-q", "-O", "-", B + "/chunk_negative"],
         status=1, err="wget: chunk size -5 is garbage\n"),
    Case("overflowing_chunk_is_garbage", "wget", ["-q", "-O", "-", B + "/chunk_huge"],
         status=1, err="wget: chunk size 10000000000000000 is garbage\n"),
    Case("chunk_cut_short_fails", "wget", ["-q", "-O", "-", B + "/chunk_cut"], status=1,
         out=b"hel", err="wget: connection closed prematurely\n"),
    Case("chunk_size_without_digits_fails", "wget", ["-q", "-O", "-", B + "/chunk_no_digits"],
         status=1, out=b"hello", err="wget: chunk size zz is garbage\n"),
    Case("missing_chunk_size_fails", "wget", ["-q", "-O", "-", B + "/chunk_size_missing"],
         status=1, out=b"hello", err="wget: chunk size  is garbage\n"),
    Case("conflicting_content_lengths_fail", "wget", ["-q", "-O", "-", B + "/two_lengths"],
         status=1, err="wget: content-length 5 is garbage\n"),
    Case("repeated_equal_content_length", "wget", ["-q", "-O", "-", B + "/same_lengths"],
         out=b"abc"),
    Case("redirect_loop_is_capped", "wget", ["-q", "-O", "-", B + "/self_loop"], status=1,
         err="wget: too many redirections\n"),
    Case("folded_header_is_bad", "wget", ["-q", "-O", "-", B + "/folded"], status=1,
         err="wget: bad header line:  b\n"),
    Case("chunked_overrides_length", "wget", ["-q", "-O", "-", B + "/chunked_and_length"],
         out=b"abc"),
    Case("location_with_control_refused", "wget", ["-q", "-O", "-", B + "/loc_control"],
         status=1, err="wget: bad header line: location: /plain\n"),
    Case("location_host_with_control_refused", "wget", ["-O", "-", B + "/loc_host_control"],
         status=1, err=Re(r"\nwget: bad header line: location: http://evil\n$")),
    Case("unknown_length_until_close", "wget", ["-q", "-O", "-", B + "/unknown_length"],
         out=b"all until close"),
    Case("known_length_cut_short_fails", "wget", ["-q", B + "/cut_short"], status=1,
         err="wget: connection closed prematurely\n"),
    Case("stops_at_content_length", "wget", ["-q", "-O", "-", B + "/extra"], out=b"abc"),
    Case("underscore_header_is_bad", "wget", ["-q", B + "/underscore"], status=1,
         err="wget: bad header line: x_Y: z\n", check=no_file("underscore")),
    Case("garbage_content_length", "wget", ["-q", B + "/garbage_length"], status=1,
         err="wget: content-length 12abc is garbage\n"),
    Case("negative_content_length", "wget", ["-q", B + "/negative_length"], status=1,
         err="wget: content-length -1 is garbage\n"),
    Case("overflowing_content_length", "wget", ["-q", B + "/overflow_length"], status=1,
         err="wget: content-length 99999999999999999999 is garbage\n"),
    Case("length_beyond_32_bits_accepted", "wget", ["-q", "-s", B + "/big_length"]),
    Case("other_transfer_coding_refused", "wget", ["-q", B + "/gzip"], status=1,
         err="wget: transfer encoding 'gzip' is not supported\n"),
    Case("continue_status_skipped", "wget", ["-q", "-O", "-", B + "/continue"], out=b"ok"),
    Case("overlong_header_line_dropped_whole", "wget", ["-q", "-O", "-", B + "/long_header"],
         out=b"ok"),
    Case("overlong_status_line_dropped_whole", "wget", ["-q", "-O", "-", B + "/long_status"],
         out=b"ok"),
    Case("partial_without_continue_refused", "wget", ["-q", B + "/partial"], status=1,
         err="wget: server returned error: HTTP/1.1 206 Partial Content\n"),
    Case("partial_with_continue_appends", "wget", ["-q", "-c", B + "/partial"],
         setup=lambda d: write_file(d + "/partial", b"12"), check=has_file("partial", b"12ok")),
    Case("whole_body_on_resume_restarts_file", "wget", ["-q", "-c", B + "/ignores_range"],
         setup=lambda d: write_file(d + "/ignores_range", b"01234"),
         check=has_file("ignores_range", b"0123456789")),
    Case("no_response", "wget", ["-q", B + "/no_response"], status=1,
         err="wget: no response from server\n"),
    Case("status_text_cut_at_control", "wget", ["-q", B + "/control"], status=1,
         err="wget: server returned error: HTTP/1.1 500 Bad\n"),
    Case("location_ignored_on_200", "wget", ["-q", "-O", "-", B + "/loc_no_redirect"],
         out=b"own"),
    Case("cut_location_not_followed", "wget", ["-q", "-O", "-", B + "/cut_location"],
         status=1, err="wget: connection closed prematurely\n"),
    Case("head_cut_after_location_not_followed", "wget",
         ["-q", "-O", "-", B + "/cut_after_location"], status=1,
         err="wget: connection closed prematurely\n"),
    Case("head_cut_before_empty_line_fails", "wget", ["-q", B + "/cut_head"], status=1,
         err="wget: connection closed prematurely\n", check=no_file("cut_head")),
    Case("interim_head_cut_fails", "wget", ["-q", "-O", "-", B + "/cut_continue"], status=1,
         err="wget: connection closed prematurely\n"),
    Case("first_location_followed_after_whole_head", "wget",
         ["-q", "-O", "-", B + "/location_then_headers"], out=b"data"),
    Case("redirect_to_other_scheme", "wget", ["-q", B + "/to_ftp_fail"], status=1,
         err="wget: not an http or ftp url: gopher://x/\n"),
    Case("query_is_part_of_name", "wget", ["-q", "http://127.0.0.1:%d?x=1" % hp.port],
         check=has_file("?x=1", b"data")),
    Case("not_a_url", "wget", ["https://example/"], status=1,
         err="wget: not an http or ftp url: https://example/\n"),
    Case("password_masked_in_bad_url", "wget", ["https://joe:s3cret@example/x@y"], status=1,
         err="wget: not an http or ftp url: https://joe:***@example/x@y\n"),
    Case("url_cut_at_control", "wget", ["htp://a\x1bb"], status=1,
         err="wget: not an http or ftp url: htp://a\n"),
    Case("no_url_is_usage", "wget", ["-q"], status=1, err=USAGE),
    Case("bad_port", "wget", ["http://127.0.0.1:99999/"], status=1,
         err="wget: bad port spec '127.0.0.1:99999'\n"),
    Case("refused", "wget", ["-q", "http://127.0.0.1:%d/" % free_port()], status=1,
         err="wget: cannot connect to remote host (127.0.0.1): Connection refused\n"),
])

check("cut_heads_never_followed",
      not any(b"GET /cut_target " in request for request in hp.requests), repr(hp.requests))

# What goes on the wire: request line, Host as written, agent, range, no credentials.
hp.requests.clear()
run("wget", "-q", "-O", "-", "http://127.0.0.1:%d/plain" % hp.port)
run("wget", "-q", "-O", "-", "http://127.0.0.1:%d?x=1" % hp.port)
run("wget", "-q", "-O", "-", "-U", "probe/1.0", "http://127.0.0.1:%d/plain" % hp.port)
r = run("wget", "-O", "-", "http://user:secret@127.0.0.1:%d/plain" % hp.port)
with tempfile.TemporaryDirectory() as d:
    write_file(d + "/partial", b"12")
    run("wget", "-q", "-c", "http://127.0.0.1:%d/partial" % hp.port, cwd=d)
host = b"Host: 127.0.0.1:%d\r\n" % hp.port
expected = [
    b"GET /plain HTTP/1.1\r\n" + host + b"User-Agent: Wget\r\n\r\n",
    b"GET /?x=1 HTTP/1.1\r\n" + host + b"User-Agent: Wget\r\n\r\n",
    b"GET /plain HTTP/1.1\r\n" + host + b"User-Agent: probe/1.0\r\n\r\n",
    b"GET /plain HTTP/1.1\r\n" + host + b"User-Agent: Wget\r\n\r\n",
    b"GET /partial HTTP/1.1\r\n" + host + b"User-Agent: Wget\r\nRange: bytes=2-\r\n\r\n",
]
check("request_heads", hp.requests == expected, "\n  ".join(map(repr, hp.requests)))
check("credentials_not_shown", r.status == 0 and b"secret" not in r.err and
      b"user" not in r.err, repr(r))

# A name with IPv6 and IPv4 addresses connects over IPv4; a zone index is not sent.
if os.geteuid() == 0:
    hosts = os.path.join(tmp_root, "hosts")
    write_file(hosts, "::1 dualhost\n127.0.0.1 dualhost\n")
    nss = os.path.join(tmp_root, "nsswitch.conf")
    write_file(nss, "hosts: files\n")
    r = run("wget", "-O", "-", "http://dualhost:%d/plain" % hp.port,
            wrap=namespace_wrap(binds={hosts: "/etc/hosts", nss: "/etc/nsswitch.conf"}))
    check("prefers_ipv4", r.status == 0 and r.err == b"Connecting to dualhost:%d (127.0.0.1:%d)\n"
          % (hp.port, hp.port), repr(r))
v6 = HttpPeer({"/z": response("200 OK", ["Content-Length: 2"], b"v6")}, socket.AF_INET6, "::1")
zoned = "http://[::1%%%d]:%d/z" % (socket.if_nametoindex("lo"), v6.port)
r = run("wget", "-q", "-O", "-", zoned)
check("zone_index_dropped_from_host", r.status == 0 and r.out == b"v6" and v6.requests and
      b"\r\nHost: [::1]:%d\r\n" % v6.port in v6.requests[0], "%r %r" % (r, v6.requests))

# --- FTP ------------------------------------------------------------------------

class FtpPeer:
    """One scripted FTP session: the reply to PASV names a foreign address, which the
    client must not use; every command is recorded."""

    def __init__(self, body, greeting=b"220 ready", **replies):
        self.body = body
        self.greeting = greeting
        self.overrides = {k.encode(): v for k, v in replies.items()}
        self.commands = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.data = socket.socket()
        self.data.bind(("127.0.0.1", 0))
        self.data.listen(1)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        conn, _ = self.sock.accept()
        f = conn.makefile("rwb")

        def say(text):
            f.write(text + b"\r\n")
            f.flush()
        say(b"220-welcome")
        say(self.greeting)
        dport = self.data.getsockname()[1]
        replies = {b"USER": b"331 password please", b"PASS": b"230 in", b"TYPE": b"200 ok",
                   b"SIZE": b"213 %d" % len(self.body),
                   b"PASV": b"227 Entering Passive Mode (10,0,0,1,%d,%d)." % (dport >> 8,
                                                                              dport & 255),
                   b"QUIT": b"221 bye", b"REST": b"350 from there"}
        replies.update(self.overrides)
        while True:
            line = f.readline()
            if not line:
                return
            self.commands.append(line)
            verb = line.split()[0]
            if verb == b"RETR":
                say(b"150 here it comes")
                d, _ = self.data.accept()
                d.sendall(self.body)
                d.close()
                say(b"226 done")
            else:
                say(replies.get(verb, b"500 what"))


fp = FtpPeer(b"ftp body\n" * 100)
r = run("wget", "-q", "-O", "-", "ftp://127.0.0.1:%d/dir/f.txt" % fp.port)
check("pasv_address_ignored", r.status == 0 and r.out == b"ftp body\n" * 100, repr(r))
check("anonymous_login", fp.commands[:6] == [b"USER anonymous\r\n", b"PASS omnibin@\r\n",
                                             b"TYPE I\r\n", b"SIZE dir/f.txt\r\n",
                                             b"PASV\r\n", b"RETR dir/f.txt\r\n"],
      repr(fp.commands))

FTP_CASES = [  # name, peer, arguments, status, expected error, expected local file
    ("ftp_greeting_refused", FtpPeer(b"", greeting=b"421 go away\x1b[0m"), [], 1,
     b"wget: go away\n", None),
    ("ftp_size_garbage", FtpPeer(b"", SIZE=b"213 12x"), [], 1,
     b"wget: SIZE value is garbage\n", None),
    ("ftp_pasv_refused", FtpPeer(b"", PASV=b"425 no"), [], 1,
     b"wget: bad response to PASV: 425 no\n", None),
    ("ftp_pasv_without_port", FtpPeer(b"", PASV=b"227 (1)"), [], 1,
     b"wget: bad response to PASV: 227 (1)\n", None),
    ("ftp_pasv_port_cut_at_control", FtpPeer(b"", PASV=b"227 (1,2,3,4,5,x\x1b[2J)"), [], 1,
     b"wget: invalid number 'x'\n", None),
    ("ftp_pasv_garbage_port", FtpPeer(b"", PASV=b"227 (1,2,3,4,5,x)"), [], 1,
     b"wget: invalid number 'x'\n", None),
    ("ftp_rest_refused_restarts_file", FtpPeer(b"whole file\n", REST=b"502 no"), ["-c"], 0,
     b"", b"whole file\n"),
    ("ftp_rest_resumes", FtpPeer(b"file\n", SIZE=b"213 11", REST=b"350 ok"), ["-c"], 0,
     b"", b"whole file\n"),
]
for name, fpeer, extra, status, err, content in FTP_CASES:
    with tempfile.TemporaryDirectory() as d:
        write_file(d + "/f", b"whole ")
        r = run("wget", "-q", *extra, "ftp://127.0.0.1:%d/f" % fpeer.port, cwd=d)
        got = read_file(d + "/f")
    check(name, r.status == status and r.err == err and (content is None or got == content),
          "%r file %r" % (r, got))

# A multi-line PASV reply: only its last line tells the port.
fp = FtpPeer(b"multi\n")
dport = fp.data.getsockname()[1]
fp.overrides[b"PASV"] = b"227-wait\r\n227-(9,9,9,9,9,9)\r\n227 (10,0,0,1,%d,%d)" % (
    dport >> 8, dport & 255)
r = run("wget", "-q", "-O", "-", "ftp://127.0.0.1:%d/f" % fp.port)
check("ftp_pasv_multiline", r.status == 0 and r.out == b"multi\n", repr(r))

if not (have("/usr/bin/python3") and subprocess.run(
        ["/usr/bin/python3", "-c", "import pyftpdlib"], capture_output=True).returncode == 0):
    skipped("pyftpdlib_cases", "python3-pyftpdlib is not installed")
else:
    ftp_root = os.path.join(tmp_root, "ftp")
    os.makedirs(ftp_root + "/pub")
    ftp_data = os.urandom(70 * 1024 + 3)
    write_file(ftp_root + "/pub/data.bin", ftp_data)
    fport = free_port()
    with peer(["/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(fport),
               "-d", ftp_root], port=fport):
        F = "ftp://127.0.0.1:%d" % fport
        run_cases([
            Case("ftp_get", "wget", [F + "/pub/data.bin"],
                 err="Connecting to 127.0.0.1:%d (127.0.0.1:%d)\n" % (fport, fport),
                 check=has_file("data.bin", ftp_data)),
            Case("ftp_continue", "wget", ["-q", "-c", F + "/pub/data.bin"],
                 setup=lambda d: write_file(d + "/data.bin", ftp_data[:5000]),
                 check=has_file("data.bin", ftp_data)),
            Case("ftp_missing_file", "wget", ["-q", F + "/pub/none"], status=1,
                 err=Re(r"^wget: bad response to RETR: 550 "), check=no_file("none")),
            Case("ftp_login_refused", "wget", ["-q", "ftp://bob:pw@127.0.0.1:%d/pub/data.bin"
                                               % fport], status=1,
                 err=Re(r"^wget: ftp login: ")),
            Case("ftp_spider", "wget", ["-q", "-s", F + "/pub/data.bin"],
                 check=no_file("data.bin")),
        ])
    # An http redirection to an ftp URL continues with the FTP dialogue.
    fp2 = FtpPeer(b"via redirect\n")
    hp.responses["/to_ftp"] = response("302 Found", ["Location: ftp://127.0.0.1:%d/f"
                                                     % fp2.port])
    r = run("wget", "-q", "-O", "-", B + "/to_ftp")
    check("http_redirect_to_ftp", r.status == 0 and r.out == b"via redirect\n", repr(r))

hp.close()
other.close()
shutil.rmtree(tmp_root, ignore_errors=True)
finish()
