#!/usr/bin/env python3
"""The local update service the tests and the demo talk to.

An HTTPS server on 127.0.0.1:443 under the name "localhost" that answers the
release request with a signed envelope built from a release directory, and
serves that directory's files. It can misbehave on request, per path, as a
JSON control file says; the file is read again on every request, so a test
changes the behaviour without a restart. Every request is logged with its
headers, so a test can show what the client sent.

Port 443 needs root: run it inside a private network namespace
(`unshare --net`), never on the machine's own loopback. Under Wine the
sockets of Windows programs belong to the wineserver, so the wineserver must
run in that namespace too. The service ends on SIGTERM, when its parent
process is gone, once the --stop-file exists or when the --heartbeat file goes
stale; --stopped then says that the port is free again.

Control file: an object whose members are request paths ("/launch/api/updates",
"/files/1.0.0/bin/app.dll", or "*" for every path without a member of its own),
each an object of these optional members:
  status, reason      the status line (reason "" sends none)
  body                a text sent instead of the normal content
  location            a Location header (for redirects)
  stallSeconds        a wait before the status line
  bodyDelaySeconds    a wait between the headers and the body
  chunkBytes, chunkDelaySeconds   the body in pieces with a wait before each
  truncateTo          only the first N bytes, with an honest Content-Length
  declaredLength      this Content-Length whatever is sent, then close
  extraBytes          N bytes more than the content, counted in Content-Length
  resetAfter          N bytes of the body, then a TCP reset
"""

import argparse
import base64
import datetime
import errno
import hashlib
import http.server
import json
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

UPDATES_PATH = "/launch/api/updates"
FILES_PREFIX = "/files/"


def run_openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True).stdout


def write_atomically(path, data, mode=0o644):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".tmp-")
    with os.fdopen(fd, "wb") as out:
        out.write(data)
    os.chmod(temporary, mode)
    os.replace(temporary, path)


def make_certificates(folder, certificate_name):
    """A CA, and a server certificate for certificate_name signed by it, in folder.

    Kept when they are there already: a test prefix trusts one CA for good,
    so later runs must present certificates from the same one. A certificate
    for another name than "localhost" lives in a subfolder of its own, signed
    by the same CA."""
    ca = {name: os.path.join(folder, name) for name in ("ca.pem", "ca.key")}
    server_folder = folder if certificate_name == "localhost" else os.path.join(folder, "for-" + certificate_name)
    server = {name: os.path.join(server_folder, name) for name in ("server.pem", "server.key")}
    if not all(os.path.exists(p) for p in ca.values()):
        make_authority(folder, ca)
    if not all(os.path.exists(p) for p in server.values()):
        make_server_certificate(server_folder, ca, certificate_name, server)
    return {**ca, **server}


def make_authority(folder, paths):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=folder) as work:
        key, pem = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
        # RSA: Wine's certificate chain check fails on ECDSA signatures.
        run_openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", pem, "-days", "3650", "-subj", "/CN=Korvane Test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        # The key first and the certificate last: a folder holding ca.pem is complete.
        os.replace(key, paths["ca.key"])
        os.replace(pem, paths["ca.pem"])


def make_server_certificate(folder, ca, name, paths):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=folder) as work:
        key, csr = os.path.join(work, "server.key"), os.path.join(work, "server.csr")
        pem, extensions = os.path.join(work, "server.pem"), os.path.join(work, "server.ext")
        run_openssl("req", "-new", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", csr, "-subj", "/CN=" + name)
        # The loopback address belongs to the "localhost" certificate alone, so
        # that one for another name is wrong for every address the tests use.
        names = f"DNS:{name},IP:127.0.0.1" if name == "localhost" else f"DNS:{name}"
        with open(extensions, "w") as out:
            out.write("basicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n"
                      f"subjectAltName={names}\n")
        run_openssl("x509", "-req", "-in", csr, "-CA", ca["ca.pem"], "-CAkey", ca["ca.key"],
                    "-set_serial", "0x" + os.urandom(8).hex(), "-days", "825",
                    "-extfile", extensions, "-out", pem)
        os.replace(key, paths["server.key"])
        os.replace(pem, paths["server.pem"])


def load_signing_key(path):
    if not os.path.exists(path):
        write_atomically(path, run_openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"),
                         mode=0o600)
    return path


class Release:
    """The release directory as a signed envelope, built anew for each request."""

    def __init__(self, options):
        self.options = options
        self.hashes = {}
        self.lock = threading.Lock()

    def file_paths(self):
        root = self.options.release
        if not root:
            return []
        found = []
        for directory, _, names in os.walk(root):
            for name in names:
                full = os.path.join(directory, name)
                found.append(os.path.relpath(full, root).replace(os.sep, "/"))
        return sorted(found)

    def sha256(self, full):
        status = os.stat(full)
        key = (status.st_size, status.st_mtime_ns)
        with self.lock:
            cached = self.hashes.get(full)
        if cached and cached[0] == key:
            return status.st_size, cached[1]
        digest = hashlib.sha256()
        with open(full, "rb") as source:
            for block in iter(lambda: source.read(1 << 20), b""):
                digest.update(block)
        with self.lock:
            self.hashes[full] = (key, digest.hexdigest())
        return status.st_size, digest.hexdigest()

    def description(self):
        options = self.options
        if options.description:
            with open(options.description, "rb") as source:
                return source.read()
        files = []
        for path in self.file_paths():
            size, digest = self.sha256(os.path.join(options.release, *path.split("/")))
            url = f"https://{options.host_name}{FILES_PREFIX}{urllib.parse.quote(options.version)}/" \
                  f"{urllib.parse.quote(path, safe='/')}"
            files.append({"path": path, "size": size, "sha256": digest, "url": url})
        document = {
            "version": options.version,
            "sequence": options.sequence,
            "expiresAt": options.expires_at,
            "executable": options.executable,
            "files": files,
        }
        return json.dumps(document, ensure_ascii=False, indent=1).encode("utf-8")

    def envelope(self):
        if self.options.envelope:
            with open(self.options.envelope, "rb") as source:
                return source.read()
        payload = self.description()
        signature = run_openssl("dgst", "-sha256", "-sign", self.options.signing_key, data=payload)
        return json.dumps({
            "payload": base64.b64encode(payload).decode("ascii"),
            "signature": base64.b64encode(signature).decode("ascii"),
        }).encode("utf-8")

    def file(self, target_path):
        """The bytes of the file a /files/ path names, or None."""
        rest = target_path[len(FILES_PREFIX):]
        version, _, path = rest.partition("/")
        if urllib.parse.unquote(version) != self.options.version or not self.options.release:
            return None
        parts = urllib.parse.unquote(path).split("/")
        if any(part in ("", ".", "..") or "\\" in part for part in parts):
            return None
        root = os.path.realpath(self.options.release)
        full = os.path.realpath(os.path.join(root, *parts))
        if os.path.commonpath([root, full]) != root or not os.path.isfile(full):
            return None
        with open(full, "rb") as source:
            return source.read()


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, handler):
        if not self.path:
            return
        entry = {
            "method": handler.command,
            "target": handler.path,
            "version": handler.request_version,
            "headers": [[name, value] for name, value in handler.headers.items()],
        }
        line = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8")
        with self.lock, open(self.path, "ab") as out:
            out.write(line)


def read_control(path):
    if not path:
        return {}
    try:
        with open(path, "rb") as source:
            data = source.read()
    except FileNotFoundError:
        return {}
    if not data.strip():
        return {}
    return json.loads(data)


def behaviour_for(control, target_path):
    for key in (target_path, urllib.parse.unquote(target_path)):
        if key in control:
            return control[key]
    return control.get("*", {})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "KorvaneUpdateService/1"

    def setup(self):
        # The TLS handshake runs here, on the connection's own thread, so a
        # client that stalls or refuses the certificate holds up no other.
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("update-service: " + (format % args) + "\n")

    def do_GET(self):
        self.server.log.add(self)
        target_path = self.path.split("?", 1)[0]
        behaviour = behaviour_for(read_control(self.server.options.control), target_path)

        content, status = None, 200
        if target_path == UPDATES_PATH:
            content = self.server.release.envelope()
        elif target_path.startswith(FILES_PREFIX):
            content = self.server.release.file(target_path)
        if content is None:
            content, status = b"not found\n", 404
        self.answer(status, content, behaviour)

    def answer(self, status, content, behaviour):
        time.sleep(float(behaviour.get("stallSeconds", 0)))
        status = int(behaviour.get("status", status))
        if "body" in behaviour:
            content = behaviour["body"].encode("utf-8")
        if status in (204, 304):
            content = b""
        if "extraBytes" in behaviour:
            content += b"Z" * int(behaviour["extraBytes"])
        if "truncateTo" in behaviour:
            content = content[:int(behaviour["truncateTo"])]
        declared = int(behaviour.get("declaredLength", len(content)))
        reset_after = behaviour.get("resetAfter")

        self.send_response(status, behaviour.get("reason"))
        if "location" in behaviour:
            self.send_header("Location", behaviour["location"])
        if status not in (204, 304):
            self.send_header("Content-Length", str(declared))
            self.send_header("Content-Type", "application/octet-stream")
        if declared != len(content) or reset_after is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

        time.sleep(float(behaviour.get("bodyDelaySeconds", 0)))
        if reset_after is not None:
            content = content[:int(reset_after)]
        chunk = int(behaviour.get("chunkBytes", 0)) or max(len(content), 1)
        delay = float(behaviour.get("chunkDelaySeconds", 0))
        for start in range(0, len(content), chunk):
            if delay and start:
                time.sleep(delay)
            self.wfile.write(content[start:start + chunk])
        if reset_after is not None:
            # The pause lets the client take in what was sent: a reset that
            # arrives first discards the bytes still queued on its side. A zero
            # linger time makes close() send the reset instead of a clean end,
            # and no TLS close alert goes before it.
            time.sleep(0.3)
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # Clients that hang up, refuse the certificate or meet a reset are
        # part of the tests; only say so when asked.
        if self.verbose:
            super().handle_error(request, client_address)


def watch(server, options):
    """Ends the service once the stop file exists, the heartbeat file has
    gone stale or the parent process is gone. Under Wine a parent can neither
    signal nor wait for an ELF child (the child is forked twice and its process
    handle is empty), so it asks through files."""
    parent = os.getppid()

    def stale():
        try:
            age = time.time() - os.stat(options.heartbeat).st_mtime
        except FileNotFoundError:
            return True
        return age > options.heartbeat_timeout

    def run():
        while True:
            if options.stop_file and os.path.exists(options.stop_file):
                reason = "asked to stop"
                break
            if options.heartbeat and stale():
                reason = "the heartbeat stopped"
                break
            if parent > 1 and os.getppid() != parent:
                reason = "the parent process is gone"
                break
            time.sleep(0.05)
        if server.verbose:
            sys.stderr.write(f"update-service: stopping: {reason}\n")
        server.shutdown()
    threading.Thread(target=run, daemon=True).start()


def parse_arguments(argv):
    tomorrow = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--release", help="release directory whose files are served")
    parser.add_argument("--version", default="1.0.0", help='"version" of the description')
    parser.add_argument("--sequence", type=int, default=1, help='"sequence" of the description')
    parser.add_argument("--expires-at", default=tomorrow.strftime("%Y-%m-%dT%H:%M:%SZ"),
                        help='"expiresAt" of the description (default: a day from now)')
    parser.add_argument("--executable", default="Korvane.exe", help='"executable" of the description')
    parser.add_argument("--description", help="a description file to sign verbatim")
    parser.add_argument("--envelope", help="an envelope file to serve verbatim")
    parser.add_argument("--certs", required=True, help="folder of the CA and server certificate (made when missing)")
    parser.add_argument("--signing-key", help="PEM of the P-256 signing key (made when missing)")
    parser.add_argument("--out", required=True, help="where ca.der, ca.pem and public.pem are written")
    parser.add_argument("--control", help="JSON control file of misbehaviours")
    parser.add_argument("--log", help="file the request log is appended to, one JSON line a request")
    parser.add_argument("--ready", help="file written once the service accepts connections")
    parser.add_argument("--host-name", default="localhost", help="the service's host name")
    parser.add_argument("--certificate-name", help="the name the server certificate is for (default: --host-name)")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--stop-file", help="exit once this file exists")
    parser.add_argument("--heartbeat", help="exit when this file was not touched for --heartbeat-timeout seconds")
    parser.add_argument("--heartbeat-timeout", type=float, default=5)
    parser.add_argument("--stopped", help="file written once the service has let go of its port")
    parser.add_argument("--verbose", action="store_true", help="report every request and connection error")
    parser.add_argument("--error-log", help="file that takes the standard error output")
    options = parser.parse_args(argv)
    if not options.signing_key:
        options.signing_key = os.path.join(options.out, "signing-key.pem")
    return options


def start(options):
    certificates = make_certificates(options.certs, options.certificate_name or options.host_name)
    load_signing_key(options.signing_key)
    with open(certificates["ca.pem"], "rb") as source:
        ca_pem = source.read()
    write_atomically(os.path.join(options.out, "ca.pem"), ca_pem)
    write_atomically(os.path.join(options.out, "ca.der"), ssl.PEM_cert_to_DER_cert(ca_pem.decode("ascii")))
    write_atomically(os.path.join(options.out, "public.pem"),
                     run_openssl("pkey", "-in", options.signing_key, "-pubout"))

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(certificates["server.pem"], certificates["server.key"])
    tls.set_alpn_protocols(["http/1.1"])

    # A service that lost its owner may hold the port for a moment longer.
    for attempt in range(100):
        try:
            server = Server((options.bind, options.port), Handler)
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE or attempt == 99:
                raise
            time.sleep(0.1)
    server.tls = tls
    server.options = options
    server.verbose = options.verbose
    server.release = Release(options)
    server.log = RequestLog(options.log)
    return server


def main(argv):
    options = parse_arguments(argv)
    if options.error_log:
        sys.stderr = open(options.error_log, "a", buffering=1, encoding="utf-8")
    try:
        server = start(options)
    except Exception as error:
        if options.ready:
            write_atomically(options.ready, f"failed: {error!r}\n".encode("utf-8"))
        raise
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    watch(server, options)
    if options.ready:
        write_atomically(options.ready, f"ready {server.server_address[1]}\n".encode("ascii"))
    else:
        print("ready", flush=True)
    server.serve_forever(poll_interval=0.05)
    server.server_close()
    if options.stopped:
        write_atomically(options.stopped, b"stopped\n")
    # Connections still held by stalled answers end with the process.
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
