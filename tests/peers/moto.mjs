// moto's server for the page's end-to-end tests: 127.0.0.1, a free port, stopped with its owner.
//
//   import { startMoto } from "../tests/peers/moto.mjs";
//   const moto = await startMoto({ authAfter: 3 });   // moto.endpoint: "http://127.0.0.1:PORT"
//   ...
//   await moto.stop();
//
// Run directly (`node tests/peers/moto.mjs [--auth-after N]`) it prints the endpoint and serves
// until it gets SIGINT/SIGTERM or its standard input closes.
import {fileURLToPath} from 'node:url';
import {startPythonFixture} from './python_fixture.mjs';

export async function startMoto({authAfter, timeoutMs = 60000} = {}) {
  const env = {...process.env};
  if (authAfter !== undefined) env.INITIAL_NO_AUTH_ACTION_COUNT = String(authAfter);
  const peer = await startPythonFixture('moto_runner.py', [], {env, timeoutMs});
  return {endpoint: peer.url, port: peer.port, stop: peer.stop};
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
