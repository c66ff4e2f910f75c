// A database of its own for one test run, on the PostgreSQL server named by
// TEST_PG_ADMIN_DSN, or on a private server started for the run when that
// setting is absent.
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { freePort } from './processes.mjs';

const run = promisify(execFile);

async function psql(dsn, args) {
  const { stdout } = await run('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', dsn, ...args], {
    env: { ...process.env, PGOPTIONS: '-c client_min_messages=warning' },
  });
  return stdout;
}

function withDatabase(dsn, name) {
  const url = new URL(dsn);
  url.pathname = `/${name}`;
  return url.toString();
}

async function privateServer(sourceDir) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'site-browser-pg-'));
  const { stdout } = await run('bash', [path.join(sourceDir, 'scripts/pg-start'), dir, String(await freePort())]);
  return {
    adminDsn: withDatabase(stdout.trim(), 'postgres'),
    async stop() {
      await run('bash', [path.join(sourceDir, 'scripts/pg-stop'), dir]).catch(() => {});
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// Creates a fresh database with the site's schema. Its handle gives the DSN,
// runs SQL in it, and drops it (and stops a private server) at the end.
export async function createTestDatabase(sourceDir, label) {
  const server = process.env.TEST_PG_ADMIN_DSN
    ? { adminDsn: process.env.TEST_PG_ADMIN_DSN, async stop() {} }
    : await privateServer(sourceDir);
  const name = `${label}_${process.pid}_${Math.random().toString(36).slice(2, 8)}`;
  await psql(server.adminDsn, ['-c', `CREATE DATABASE ${name}`]);
  const dsn = withDatabase(server.adminDsn, name);
  await psql(dsn, ['-f', path.join(sourceDir, 'db/schema.sql')]);
  return {
    dsn,
    // One value per row, columns joined by "|".
    async query(sql) {
      const out = await psql(dsn, ['-tA', '-c', sql]);
      return out.split('\n').filter((line) => line !== '');
    },
    async drop() {
      await psql(server.adminDsn, ['-c', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`]).catch(() => {});
      await server.stop();
    },
  };
}
