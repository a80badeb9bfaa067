#!/usr/bin/env python3
"""Runs moto's server on 127.0.0.1 for one test run.

Usage: moto_runner.py [port]   (0 or nothing: a free port)
Prints "PORT <n>" once the server listens, then serves until its standard input closes (the
launching test ended or died), so the server never outlives its launcher. Set
INITIAL_NO_AUTH_ACTION_COUNT in the environment to turn signature checking on.
"""
import os
import sys

from moto.moto_server.threaded_moto_server import ThreadedMotoServer


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=port, verbose=False)
    server.start()
    _, bound = server.get_host_and_port()
    sys.stdout.write(f"PORT {bound}\n")
    sys.stdout.flush()
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
