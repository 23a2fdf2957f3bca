#!/usr/bin/env python3
"""HTTP/1.1 test peer of the upload transport tests, on a loopback address.

Every request is written as raw bytes to RECORD_DIR/NNNN.req (head and body as
received) with the client certificate subject in NNNN.peer. The path chooses
the answer:

  /ok                 200 "OK"                    /empty            200, empty body
  /redirect           302 to "ok" (relative)      /redirect-abs     302 to an absolute URL of /ok
  /redirect-303       303 to /ok                  /chain/N          302 to /chain/N-1; /chain/0 is /ok
  /loop               302 to /loop                /error            500 with a body
  /chunked            200, chunked body           /close            200, body until the connection ends
  /echo               200 "<length> <sha256>" of the request body
  /slow-ok?ms=N       200 "OK" after N ms
  /slow-chain/N?ms=M  302 to /slow-chain/N-1 after M ms; /slow-chain/0 is /ok
  /drip               200 with Content-Length, one byte every 200 ms
  /silent             reads the request and never answers
  /endless            200 without length, bytes until the peer goes (at most 64 MiB)
  /endless-chunked    chunked, chunks until the peer goes (at most 64 MiB)
  /too-big            200 with Content-Length of 9 MiB
  /huge-header        200 with a header block over 64 KiB
  /bad-status         a status line that is not HTTP
  /auth               401 with a Basic challenge
  /proxy-auth         407 with a Basic challenge unless Proxy-Authorization came
  /proxy-auth-always  407 always

--raw close   closes each connection after its first bytes (a peer that ends a handshake)
--raw silent  accepts and never says anything

The server ends by itself after --lifetime seconds. It prints "READY <port>"
once it listens.
"""
import argparse, hashlib, os, socket, ssl, sys, threading, time, urllib.parse

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--host', default='127.0.0.1')
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--client-ca')
    parser.add_argument('--record-dir')
    parser.add_argument('--raw', choices=['close', 'silent'])
    parser.add_argument('--lifetime', type=float, default=60)
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.client_ca:
            context.verify_mode = ssl.CERT_OPTIONAL
            context.load_verify_locations(args.client_ca)

    listener = socket.socket(socket.AF_INET6 if ':' in args.host else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    listener.settimeout(0.2)
    port = listener.getsockname()[1]
    print('READY %d' % port, flush=True)

    deadline = time.monotonic() + args.lifetime
    counter = [0]
    lock = threading.Lock()
    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        with lock:
            counter[0] += 1
            number = counter[0]
        threading.Thread(target=serve, args=(conn, context, args, number, deadline, port), daemon=True).start()
    listener.close()

def read_request(conn):
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, None
        data += chunk
        if len(data) > 1 << 20:
            return None, None
    head, _, body = data.partition(b'\r\n\r\n')
    length = 0
    for line in head.split(b'\r\n')[1:]:
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'content-length':
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(1 << 20)
        if not chunk:
            break
        body += chunk
    return head + b'\r\n\r\n', body

def serve(conn, context, args, number, deadline, port):
    conn.settimeout(max(1.0, deadline - time.monotonic()))
    try:
        if args.raw == 'silent':
            time.sleep(max(0, deadline - time.monotonic()))
            return
        if args.raw == 'close':
            conn.recv(1024)
            return
        peer = ''
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
            cert = conn.getpeercert()
            if cert:
                peer = ', '.join('%s=%s' % pair for rdn in cert.get('subject', ()) for pair in rdn)
        head, body = read_request(conn)
        if head is None:
            return
        if args.record_dir:
            base = os.path.join(args.record_dir, '%04d' % number)
            with open(base + '.req.tmp', 'wb') as f:
                f.write(head + body)
            with open(base + '.peer', 'w') as f:
                f.write(peer)
            os.rename(base + '.req.tmp', base + '.req')
        request_line = head.split(b'\r\n', 1)[0].decode('latin-1')
        target = request_line.split(' ')[1] if ' ' in request_line else '/'
        answer(conn, target, head, body, args, port, deadline)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass

def send(conn, status, body=b'', headers=()):
    head = 'HTTP/1.1 %s\r\n' % status
    for name, value in headers:
        head += '%s: %s\r\n' % (name, value)
    head += 'Content-Length: %d\r\nConnection: close\r\n\r\n' % len(body)
    conn.sendall(head.encode('latin-1') + body)

def answer(conn, target, head, body, args, port, deadline):
    url = urllib.parse.urlsplit(target)
    path, query = url.path, urllib.parse.parse_qs(url.query)
    if path == '/ok':
        send(conn, '200 OK', b'OK')
    elif path == '/empty':
        send(conn, '200 OK')
    elif path == '/redirect':
        send(conn, '302 Found', b'moved', [('Location', 'ok')])
    elif path == '/redirect-abs':
        scheme = 'https' if args.cert else 'http'
        host = '[%s]' % args.host if ':' in args.host else args.host
        send(conn, '302 Found', b'moved', [('Location', '%s://%s:%d/ok' % (scheme, host, port))])
    elif path == '/redirect-303':
        send(conn, '303 See Other', b'see', [('Location', '/ok')])
    elif path.startswith('/chain/'):
        n = int(path[len('/chain/'):])
        if n == 0:
            send(conn, '200 OK', b'OK')
        else:
            send(conn, '302 Found', b'', [('Location', '/chain/%d' % (n - 1))])
    elif path.startswith('/slow-chain/'):
        n = int(path[len('/slow-chain/'):])
        time.sleep(int(query.get('ms', ['0'])[0]) / 1000.0)
        if n == 0:
            send(conn, '200 OK', b'OK')
        else:
            send(conn, '302 Found', b'', [('Location', '/slow-chain/%d?%s' % (n - 1, url.query))])
    elif path == '/loop':
        send(conn, '302 Found', b'', [('Location', '/loop')])
    elif path == '/error':
        send(conn, '500 Internal Server Error', b'broken')
    elif path == '/chunked':
        conn.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                     b'7;ext=1\r\nHello, \r\n6\r\nchunke\r\nE\r\nd world, twice\r\n0\r\nX-Trailer: 1\r\n\r\n')
    elif path == '/close':
        conn.sendall(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end')
    elif path == '/echo':
        send(conn, '200 OK', ('%d %s' % (len(body), hashlib.sha256(body).hexdigest())).encode())
    elif path == '/slow-ok':
        time.sleep(int(query.get('ms', ['0'])[0]) / 1000.0)
        send(conn, '200 OK', b'OK')
    elif path == '/drip':
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n')
        for _ in range(1000):
            if time.monotonic() > deadline:
                break
            conn.sendall(b'x')
            time.sleep(0.2)
    elif path == '/silent':
        time.sleep(max(0, deadline - time.monotonic()))
    elif path == '/endless':
        conn.sendall(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n')
        block = b'z' * 65536
        for _ in range(1024):
            conn.sendall(block)
    elif path == '/endless-chunked':
        conn.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n')
        block = b'10000\r\n' + b'z' * 65536 + b'\r\n'
        for _ in range(1024):
            conn.sendall(block)
    elif path == '/too-big':
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % (9 << 20))
        time.sleep(1)
    elif path == '/huge-header':
        lines = b''.join(b'X-Filler-%d: %s\r\n' % (i, b'y' * 100) for i in range(700))
        conn.sendall(b'HTTP/1.1 200 OK\r\n' + lines + b'Content-Length: 2\r\n\r\nOK')
    elif path == '/bad-status':
        conn.sendall(b'HTPT/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK')
    elif path == '/auth':
        send(conn, '401 Unauthorized', b'who', [('WWW-Authenticate', 'Basic realm="upload"')])
    elif path == '/proxy-auth' and b'\r\nproxy-authorization:' in head.lower():
        send(conn, '200 OK', b'authorised')
    elif path in ('/proxy-auth', '/proxy-auth-always'):
        send(conn, '407 Proxy Authentication Required', b'who',
             [('Proxy-Authenticate', 'Basic realm="proxy"')])
    else:
        send(conn, '404 Not Found', b'none')

if __name__ == '__main__':
    main()
