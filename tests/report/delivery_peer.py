#!/usr/bin/env python3
"""Peers of the delivery tests.

  delivery_peer.py serve --mode ok|empty|error --record FILE [--lifetime S] [--max-requests N]
      An HTTP/1.1 receiver on 127.0.0.1, port chosen by the system and printed
      as the first line of standard output. Every POST is parsed as
      multipart/form-data and written to FILE as one JSON line: the request
      line, headers, text fields, and file parts with their zip archive
      unpacked (other files as hexadecimal bytes). It answers 200 "OK" (ok), 200 with an empty body (empty) or
      500 (error), and stops by itself after the lifetime or the last request.

  delivery_peer.py inspect FILE
      Prints the JSON description of a zip archive (same form as above).
"""

import argparse
import base64
import http.server
import io
import json
import re
import sys
import threading
import zipfile


def inspect_zip(data):
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile as error:
        return {"valid": False, "error": str(error), "entries": []}
    bad = archive.testzip()
    entries = []
    for info in archive.infolist():
        entries.append({
            "name": info.filename,
            "compress_type": info.compress_type,
            "date_time": list(info.date_time),
            "flag_bits": info.flag_bits,
            "data_hex": archive.read(info).hex(),
        })
    return {"valid": bad is None, "entries": entries}


def parse_multipart(body, boundary):
    delimiter = b"--" + boundary
    pieces = body.split(delimiter)
    result = {"fields": {}, "files": [], "errors": []}
    if pieces[0] != b"":
        result["errors"].append("preamble before the first delimiter")
    if pieces[-1] != b"--\r\n":
        result["errors"].append("closing delimiter missing or followed by extra bytes")
    parts = pieces[1:-1]
    for index, piece in enumerate(parts):
        if not piece.startswith(b"\r\n"):
            result["errors"].append("part %d: delimiter not followed by CR LF" % index)
            continue
        head, separator, content = piece[2:].partition(b"\r\n\r\n")
        if not separator:
            result["errors"].append("part %d: no end of headers" % index)
            continue
        # A part ends in CR LF before the next delimiter; the last one in three.
        ending = b"\r\n\r\n\r\n" if index == len(parts) - 1 else b"\r\n"
        if not content.endswith(ending):
            result["errors"].append("part %d: wrong ending" % index)
        content = content[: len(content) - len(ending)]
        headers = {}
        for line in head.split(b"\r\n"):
            key, _, value = line.decode("utf-8").partition(":")
            headers[key.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        name = re.search(r'; name="([^"]*)"', disposition)
        filename = re.search(r'; filename="([^"]*)"', disposition)
        if not disposition.startswith("form-data;") or not name:
            result["errors"].append("part %d: bad Content-Disposition %r" % (index, disposition))
            continue
        if filename is None:
            result["fields"][name.group(1)] = content.decode("utf-8")
            continue
        part = {
            "name": name.group(1),
            "filename": filename.group(1),
            "content_type": headers.get("content-type", ""),
            "transfer_encoding": headers.get("content-transfer-encoding", ""),
        }
        data = base64.b64decode(content, validate=True) if part["transfer_encoding"] == "base64" else content
        part["size"] = len(data)
        part["zip"] = inspect_zip(data) if part["content_type"] == "application/zip" else None
        if part["zip"] is None:
            part["data_hex"] = data.hex()
        result["files"].append(part)
    return result


def serve(args):
    answers = {
        "ok": (200, b"OK"),
        "empty": (200, b""),
        "error": (500, b"no"),
    }
    status, answer = answers[args.mode]
    done = threading.Event()
    count = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            content_type = self.headers.get("Content-Type", "")
            boundary = re.search(r"boundary=([^;\s]+)", content_type)
            record = {
                "method": self.command,
                "target": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body_length": len(body),
            }
            if boundary:
                record.update(parse_multipart(body, boundary.group(1).encode("ascii")))
            else:
                record["errors"] = ["no boundary in %r" % content_type]
            with open(args.record, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")
            self.send_response(status)
            self.send_header("Content-Length", str(len(answer)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(answer)
            count[0] += 1
            if count[0] >= args.max_requests:
                done.set()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    done.wait(args.lifetime)
    server.shutdown()
    server.server_close()


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    serve_parser = commands.add_parser("serve")
    serve_parser.add_argument("--mode", choices=["ok", "empty", "error"], default="ok")
    serve_parser.add_argument("--record", required=True)
    serve_parser.add_argument("--lifetime", type=float, default=30.0)
    serve_parser.add_argument("--max-requests", type=int, default=5)
    inspect_parser = commands.add_parser("inspect")
    inspect_parser.add_argument("file")
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
    else:
        with open(args.file, "rb") as source:
            print(json.dumps(inspect_zip(source.read())))


if __name__ == "__main__":
    sys.exit(main())
