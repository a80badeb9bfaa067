// moto's server for the page's end-to-end tests: 127.0.0.1, a free port, stopped with its owner.
//
//   import { startMoto } from "../tests/peers/moto.mjs";
//   const moto = await startMoto({ authAfter: 3 });   // moto.endpoint: "http://127.0.0.1:PORT"
//   ...
//   await moto.stop();
//
// Run directly (`node tests/peers/moto.mjs [--auth-after N]`) it prints the endpoint and serves
// until it gets SIGINT/SIGTERM or its standard input closes.
import {spawn} from 'node:child_process';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export function startMoto({authAfter, timeoutMs = 60000} = {}) {
  const env = {...process.env, PYTHONUNBUFFERED: '1'};
  if (authAfter !== undefined) env.INITIAL_NO_AUTH_ACTION_COUNT = String(authAfter);
  // The runner exits when its stdin closes, so it never outlives this process.
  const child = spawn('python3', [join(here, 'moto_runner.py')], {
    env,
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
      reject(new Error('moto did not start in time'));
    }, timeoutMs);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`moto exited before listening (status ${code})`));
    });
    child.stdout.on('data', (chunk) => {
      buffered += chunk.toString();
      const match = /PORT (\d+)\n/.exec(buffered);
      if (match) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        child.stdout.removeAllListeners('data');
        child.stdout.resume();
        resolve({endpoint: `http://127.0.0.1:${match[1]}`, port: Number(match[1]), stop});
      }
    });
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const i = process.argv.indexOf('--auth-after');
  const authAfter = i > 0 ? Number(process.argv[i + 1]) : undefined;
  const moto = await startMoto({authAfter});
  console.log(moto.endpoint);
  const end = async () => {
    await moto.stop();
    process.exit(0);
  };
  process.on('SIGINT', end);
  process.on('SIGTERM', end);
  process.stdin.on('end', end);
  process.stdin.resume();
}
