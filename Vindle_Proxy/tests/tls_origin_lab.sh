# Sourced by the interception labs. start_tls_origin CA_NAME [LINE...] makes,
# in the current folder ($WORK), a test CA (ca.pem, named CA_NAME) and a
# certificate for web.test signed by it, then starts nginx on 127.0.0.1:8443
# serving /hello ("hello") over TLS; each LINE is one more line of its server
# block. nginx's process joins PIDS.
start_tls_origin() {
  local ca_name=$1 line
  shift
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=$ca_name" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout origin.key -out origin.csr -subj "/CN=web.test" 2>/dev/null
  printf 'subjectAltName=DNS:web.test\n' > san.ext
  openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out origin.pem -days 2 \
    -extfile san.ext 2>/dev/null
  mkdir -p www logs
  printf 'hello' > www/hello
  {
    echo "daemon off;"; echo "user root;"; echo "pid $WORK/nginx.pid;"; echo "error_log $WORK/logs/error.log;"
    echo "events { worker_connections 64; }"
    echo "http {"
    echo "  access_log off;"
    for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $WORK/logs;"; done
    echo "  server {"
    echo "    listen 127.0.0.1:8443 ssl;"
    echo "    ssl_certificate $WORK/origin.pem;"
    echo "    ssl_certificate_key $WORK/origin.key;"
    echo "    location = /hello { default_type text/plain; alias $WORK/www/hello; }"
    for line in "$@"; do echo "    $line"; done
    echo "    location / { return 404; }"
    echo "  }"
    echo "}"
  } > nginx.conf
  nginx -c "$WORK/nginx.conf" -p "$WORK" 2>"$WORK/nginx.err" &
  PIDS+=($!)
}
