#!/usr/bin/python3
"""A real HTTP/2 server for tests, on python3-h2: TLS on the loopback interface with h2 negotiated
by ALPN, serving the files of a folder and ending each answer as the test asks, also in ways that a
whole answer never ends (a stream reset with any error code, a GOAWAY, a dropped connection).

Usage: http2_ending_server.py FOLDER CERT KEY
FOLDER/files/PATH is the body of PATH. FOLDER/ends/PATH, when it exists, is JSON telling how that
answer goes (every key optional):
  "length": true         send Content-Length (the whole body's length, whatever is sent of it)
  "after": N             send N bytes of the body, then end as "end" says
  "end": "stream"        END_STREAM (the default)
         "reset"         RST_STREAM with "code" (0 NO_ERROR, 8 CANCEL, ...)
         "goaway"        GOAWAY (NO_ERROR, naming this stream as processed), then close
         "drop"          close the connection without a word
  "pause_ms": N          once those bytes (and the headers) are out, wait N ms before that end: the
                         client has taken them as they came, not in one read with the end
The port it listens on is written to stdout as one line once it listens.
"""

import json
import os
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions


class Answer:
    def __init__(self, stream_id, body, how):
        self.stream_id = stream_id
        self.body = body
        self.limit = min(int(how.get("after", len(body))), len(body))
        self.end = how.get("end", "stream")
        self.code = int(how.get("code", 0))
        self.pause = int(how.get("pause_ms", 0)) / 1000.0
        self.sent = 0


def read_answer(folder, path):
    relative = path.split("?", 1)[0].lstrip("/")
    if ".." in relative.split("/"):
        return None, {}
    try:
        with open(os.path.join(folder, "files", relative), "rb") as f:
            body = f.read()
    except OSError:
        return None, {}
    try:
        with open(os.path.join(folder, "ends", relative), "r", encoding="utf-8") as f:
            how = json.load(f)
    except OSError:
        how = {}
    return body, how


def start_answer(conn, folder, stream_id, headers):
    path = dict(headers).get(b":path", b"/").decode("utf-8", "replace")
    body, how = read_answer(folder, path)
    if body is None:
        conn.send_headers(stream_id, [(b":status", b"404")], end_stream=True)
        return None
    sent_headers = [(b":status", b"200"), (b"content-type", b"application/octet-stream")]
    if how.get("length"):
        sent_headers.append((b"content-length", str(len(body)).encode()))
    conn.send_headers(stream_id, sent_headers)
    return Answer(stream_id, body, how)


def pump(conn, answers, flush):
    """Sends what flow control allows; the first answer that reaches its end tells how the
    connection goes on: None (it stays), "close" (it is closed after what was sent). flush sends
    what is pending, for an answer that pauses before its end."""
    for answer in list(answers.values()):
        while answer.sent < answer.limit:
            window = min(conn.local_flow_control_window(answer.stream_id), conn.max_outbound_frame_size)
            if window <= 0:
                break
            n = min(window, answer.limit - answer.sent)
            conn.send_data(answer.stream_id, answer.body[answer.sent:answer.sent + n])
            answer.sent += n
        if answer.sent < answer.limit:
            continue
        del answers[answer.stream_id]
        if answer.pause > 0:
            flush()
            time.sleep(answer.pause)
        if answer.end == "reset":
            conn.reset_stream(answer.stream_id, error_code=answer.code)
        elif answer.end == "goaway":
            conn.close_connection(error_code=0, last_stream_id=answer.stream_id)
            return "close"
        elif answer.end == "drop":
            return "close"
        else:
            conn.end_stream(answer.stream_id)
    return None


def serve(context, raw, folder):
    try:
        sock = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        if sock.selected_alpn_protocol() != "h2":
            return
        conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
        conn.initiate_connection()
        sock.sendall(conn.data_to_send())
        answers = {}
        while True:
            data = sock.recv(65536)
            if not data:
                return
            try:
                events = conn.receive_data(data)
            except h2.exceptions.ProtocolError:
                sock.sendall(conn.data_to_send())
                return
            for event in events:
                if isinstance(event, h2.events.RequestReceived):
                    answer = start_answer(conn, folder, event.stream_id, event.headers)
                    if answer:
                        answers[event.stream_id] = answer
                elif isinstance(event, h2.events.StreamReset):
                    answers.pop(event.stream_id, None)
                elif isinstance(event, h2.events.ConnectionTerminated):
                    sock.sendall(conn.data_to_send())
                    return
            then = pump(conn, answers, lambda: sock.sendall(conn.data_to_send()))
            sock.sendall(conn.data_to_send())
            if then == "close":
                return
    except (ssl.SSLError, OSError):
        pass
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: http2_ending_server.py FOLDER CERT KEY\n")
        return 2
    folder, cert, key = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(context, raw, folder), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
