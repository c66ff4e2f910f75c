// Child processes of the test: started with their output in a log file,
// always stopped at the end, even when the test runner itself goes down.
import { spawn } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import net from 'node:net';

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

// A loopback port nobody listens on now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts a program whose standard output and error go to logFile; the
// returned handle also keeps the output in memory for the test to read.
export function startLogged(command, args, { cwd, env, logFile }) {
  const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = createWriteStream(logFile);
  const handle = { child, output: '', exited: null };
  for (const stream of [child.stdout, child.stderr]) {
    stream.on('data', (chunk) => {
      handle.output += chunk;
      log.write(chunk);
    });
  }
  handle.whenExited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      running.delete(child);
      handle.exited = { code, signal };
      log.end();
      resolve(handle.exited);
    });
  });
  child.on('error', (error) => {
    handle.output += `\n${command}: ${error.message}\n`;
  });
  running.add(child);
  return handle;
}

// Waits until check() gives a value, the process ends, or time runs out.
export async function waitFor(handle, what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (handle.exited) {
      throw new Error(`${what}: process ended (${JSON.stringify(handle.exited)}) before it was ready:\n${handle.output.slice(-2000)}`);
    }
    if (Date.now() > deadline) throw new Error(`${what}: not ready after ${timeoutMs} ms:\n${handle.output.slice(-2000)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// SIGTERM first, SIGKILL when the process does not end in time.
export async function stop(handle, graceMs = 5000) {
  if (!handle || handle.exited) return;
  handle.child.kill('SIGTERM');
  const timer = setTimeout(() => handle.child.kill('SIGKILL'), graceMs);
  await handle.whenExited;
  clearTimeout(timer);
}
