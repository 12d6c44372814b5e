# Sourced by the benchmarks that fetch from a web server: start_nginx DIR PORT serves
# DIR/www on 127.0.0.1:PORT in the foreground of a background job ($! is its pid).
start_nginx() {
  cat >"$1/nginx.conf" <<CONF
daemon off;
master_process off;
user root;
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $1/body;
    proxy_temp_path $1/proxy;
    fastcgi_temp_path $1/fastcgi;
    uwsgi_temp_path $1/uwsgi;
    scgi_temp_path $1/scgi;
    server { listen 127.0.0.1:$2; root $1/www; }
}
CONF
  nginx -c "$1/nginx.conf" -e "$1/error.log" &
}
