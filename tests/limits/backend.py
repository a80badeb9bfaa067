"""The product's back end in a child process with a bounded address space, driven through the
browser bridge: calls, the channel stream, and the process's memory figures.

Shared by tests/limits/run and bench/export-limit/run. Python 3 standard library only.
"""
import ctypes
import http.client
import json
import os
import re
import resource
import signal
import subprocess
import tempfile
import threading
import time

# Long enough that only a hang reaches it on a busy machine.
CALL_DEADLINE_S = 900
PR_SET_PDEATHSIG = 1


def status_kib(pid, field):
    """A figure of /proc/<pid>/status in KiB (VmPeak, VmSize, VmHWM), -1 when gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


class Backend:
    """`binary --serve` with RLIMIT_AS = `limit_bytes`, its home, data and caches in `home`, its
    AWS calls sent to `aws_endpoint` (by default a port nothing listens on)."""

    def __init__(self, binary, home, limit_bytes, aws_endpoint="http://127.0.0.1:9"):
        self.home = home
        self._stopping = False
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data",
                   XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache",
                   TMPDIR=home, NO_PROXY="*", AWS_ENDPOINT_URL=aws_endpoint,
                   KUBECONFIG=home + "/none")

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
            # The back end ends with the script, however the script ends.
            ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)

        # stderr goes to a file: a pipe nobody reads while the exports run could fill and block
        # the process's logging.
        self._err = tempfile.TemporaryFile(mode="w+", dir=home)
        self.child = subprocess.Popen([binary, "--serve"], cwd=home, env=env,
                                      stdout=subprocess.PIPE, stderr=self._err, text=True,
                                      preexec_fn=limited)
        self.pid = self.child.pid
        self.port = self.token = None
        for _ in range(8):
            m = re.search(r"127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})", self.child.stdout.readline())
            if m:
                self.port, self.token = int(m.group(1)), m.group(2)
                break
        if not self.port:
            raise RuntimeError("the bridge did not start: " + self.stop()[-2000:])
        self._messages = {}
        self._delivered = 0  # the newest event id the stream has delivered
        self.stream_lost = False
        self.stream_drops = 0
        self._cv = threading.Condition()
        self._stream_ready = threading.Event()
        self._next_channel = 0
        threading.Thread(target=self._listen, daemon=True).start()
        if not self._stream_ready.wait(CALL_DEADLINE_S):
            self.stop()
            raise RuntimeError("the channel stream did not start")

    def set_limit(self, limit_bytes):
        """Moves the running process's address-space limit, up to the one it started with (it
        may go below what it holds); the hard limit stays, so it can go back up."""
        hard = resource.prlimit(self.pid, resource.RLIMIT_AS)[1]
        resource.prlimit(self.pid, resource.RLIMIT_AS, (limit_bytes, hard))

    def _connection(self, timeout=CALL_DEADLINE_S):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def _listen(self):
        # A dropped stream is taken up again where it stopped, as the page's EventSource does.
        resume = False
        while not self._stopping and self.child.poll() is None:
            try:
                self._stream(resume)
            except (OSError, http.client.HTTPException):
                pass
            if not self._stopping:
                self.stream_drops += 1
                time.sleep(0.2)
            resume = True
        # The process is gone: nobody waits for the stream any more.
        with self._cv:
            self.stream_lost = True
            self._cv.notify_all()

    def _stream(self, resume):
        c = self._connection(timeout=None)
        headers = {"Last-Event-ID": str(self._delivered)} if resume else {}
        c.request("GET", "/channels?token=" + self.token, headers=headers)
        r = c.getresponse()
        for raw in r:
            line = raw.decode(errors="replace").rstrip("\n")
            if line.startswith("id: "):
                with self._cv:
                    self._delivered = max(self._delivered, int(line[4:]))
                    self._cv.notify_all()
            elif line.startswith("event: ready"):
                self._stream_ready.set()
            elif line.startswith("data: "):
                event = json.loads(line[6:])
                if "id" not in event:
                    continue
                with self._cv:
                    self._messages.setdefault(event["id"], []).append(event["message"])
                    self._cv.notify_all()

    def channel(self):
        """A new channel for a call's `onEvent`: (its reference text, its id)."""
        with self._cv:
            self._next_channel += 1
            return f"__CHANNEL__:{self._next_channel}", self._next_channel

    def messages(self, channel_id, through=0):
        """The messages of a channel, once the stream has delivered every event up to `through`
        (an answer's X-Nebrix-Event-Id: the answer may arrive before its messages)."""
        with self._cv:
            self._cv.wait_for(lambda: self._delivered >= through or self.stream_lost,
                              CALL_DEADLINE_S)
            return list(self._messages.get(channel_id, []))

    def call(self, name, body, event_id=None):
        """(HTTP status, decoded answer) of `POST /ipc/<name>`; (0, error text) when the
        connection fails, or the answer is not JSON. The answer's event id goes into
        `event_id` (a list) when given."""
        try:
            c = self._connection()
            c.request("POST", "/ipc/" + name, body=json.dumps(body).encode(),
                      headers={"Authorization": "Bearer " + self.token,
                               "Content-Type": "application/json"})
            r = c.getresponse()
            text = r.read().decode(errors="replace")
            if event_id is not None:
                event_id.append(int(r.getheader("X-Nebrix-Event-Id") or 0))
            c.close()
        except (OSError, http.client.HTTPException) as e:
            return 0, repr(e)
        try:
            return r.status, json.loads(text)
        except ValueError:
            return 0, text

    def alive(self):
        return self.child.poll() is None

    def vm_kib(self, field):
        return status_kib(self.pid, field)

    def stderr(self):
        self._err.seek(0)
        return self._err.read()

    def stop(self):
        """Ends the process; its standard error."""
        self._stopping = True
        if self.child.poll() is None:
            self.child.terminate()
            try:
                self.child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait()
        self.child.stdout.close()
        text = self.stderr()
        self._err.close()
        return text


def export_outcome(status, answer, messages):
    """How one export call ended: ("done", its done message), ("failed", the sentence),
    ("cancelled", ...) or ("lost", what came back) when neither the answer nor the channel
    says."""
    closing = [m for m in messages if m.get("type") in ("done", "failed", "cancelled")]
    if status == 200 and closing and closing[-1]["type"] == "done":
        return "done", closing[-1]
    # 400: the command failed; 503: the bridge could not take the call.
    if status in (400, 503) and isinstance(answer, str):
        return "failed", answer
    if closing and closing[-1]["type"] == "failed":
        return "failed", closing[-1].get("message", "")
    return "lost", f"status {status}: {str(answer)[:300]} messages {closing}"


def run_at_once(backend, calls, meanwhile=None):
    """Runs the (command, body-without-onEvent) calls at once, each with a channel of its own;
    their outcomes in order. `meanwhile(running)` runs once they are sent; `running()` says how
    many have not answered yet."""
    results = [None] * len(calls)

    def one(k, name, body):
        ref, cid = backend.channel()
        event_id = []
        status, answer = backend.call(name, dict(body, onEvent=ref), event_id)
        messages = backend.messages(cid, event_id[0] if event_id else 0)
        results[k] = export_outcome(status, answer, messages)

    threads = [threading.Thread(target=one, args=(k, n, b)) for k, (n, b) in enumerate(calls)]
    for t in threads:
        t.start()
    if meanwhile:
        meanwhile(lambda: sum(t.is_alive() for t in threads))
    for t in threads:
        t.join()
    return results
