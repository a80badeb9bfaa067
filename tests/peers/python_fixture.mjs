// Starts one of the Python servers here (each prints "PORT <n>" once it listens on 127.0.0.1
// and serves until its standard input closes, so it never outlives this process).
//
//   import { startPythonFixture } from "../tests/peers/python_fixture.mjs";
//   const peer = await startPythonFixture("access_analyzer_fixture.py", [keyId, secret]);
//   ... peer.url: "http://127.0.0.1:PORT", peer.port
//   await peer.stop();
import {spawn} from 'node:child_process';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export function startPythonFixture(script, args = [], {env = process.env, timeoutMs = 30000} = {}) {
  const child = spawn('python3', [join(here, script), ...args], {
    env: {...env, PYTHONUNBUFFERED: '1'},
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.stdin.end();
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  });
  process.once('exit', () => child.kill('SIGKILL'));
  return new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${script} did not start in time`));
    }, timeoutMs);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${script} exited before listening (status ${code})`));
    });
    child.stdout.on('data', (chunk) => {
      buffered += chunk.toString();
      const match = /PORT (\d+)\n/.exec(buffered);
      if (match) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        child.stdout.removeAllListeners('data');
        child.stdout.resume();
        resolve({url: `http://127.0.0.1:${match[1]}`, port: Number(match[1]), stop});
      }
    });
  });
}
