// The mail sink (tools/mailsink, Debian's python3-aiosmtpd) on a free
// loopback port: a real SMTP server that keeps each message as a file.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startLogged, stop, waitFor } from './processes.mjs';

export async function startMailSink({ sourceDir, logDir }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'browser-mail-'));
  const handle = startLogged(
    '/usr/bin/python3',
    [path.join(sourceDir, 'tools/mailsink/mailsink.py'), '--dir', dir, '--addr', '127.0.0.1:0'],
    { env: process.env, logFile: path.join(logDir, 'mailsink.log') },
  );
  const sink = { handle, dir };
  sink.stop = async () => {
    await stop(handle);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const address = await waitFor(handle, 'mailsink', () => handle.output.match(/mailsink listening on (\S+)/)?.[1]);
    sink.url = `smtp://${address}`;
  } catch (error) {
    await sink.stop();
    throw error;
  }
  // The messages stored so far, oldest first, as text.
  sink.messages = () =>
    readdirSync(dir)
      .filter((name) => name.endsWith('.eml') && !name.startsWith('.'))
      .sort()
      .map((name) => readFileSync(path.join(dir, name), 'utf8'));
  // Waits until at least count messages are stored.
  sink.waitForMessages = (count) => waitFor(handle, 'mail', () => (sink.messages().length >= count ? sink.messages() : null), 30000);
  // The messages with this subject: the site mails security notices beside reset links.
  sink.waitForSubject = (subject, count = 1) =>
    waitFor(handle, 'mail', () => {
      const found = sink.messages().filter((raw) => raw.split('\r\n').includes(`Subject: ${subject}`));
      return found.length >= count ? found : null;
    }, 30000);
  return sink;
}
