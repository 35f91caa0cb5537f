# A static file server on loopback for the update download figures: serves
# FOLDER on an ephemeral port (printed on the first line), with TLS when a
# certificate and key are given.
#   python3 serve.py FOLDER [CERT KEY]
import functools
import http.server
import ssl
import sys

folder = sys.argv[1]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


handler = functools.partial(Quiet, directory=folder)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
if len(sys.argv) == 4:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = tls.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
