#!/usr/bin/env bash
# Runs the browser suite under node's test runner. A missing prerequisite
# (node, Chromium, playwright-core, python3-aiosmtpd: all installed by
# scripts/setup) fails the suite in CI and skips it elsewhere (exit 77, which
# CTest reports as skipped).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

missing=()
command -v node >/dev/null || missing+=(node)
[[ -x ${CHROMIUM:-/usr/bin/chromium} ]] || missing+=("chromium (${CHROMIUM:-/usr/bin/chromium})")
[[ -f node_modules/playwright-core/package.json ]] || missing+=("playwright-core (npm ci in tests/browser)")
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || missing+=("python3-aiosmtpd (for /usr/bin/python3)")
if ((${#missing[@]})); then
  echo "browser tests: missing ${missing[*]}; scripts/setup installs them" >&2
  case ${CI:-} in
    "" | 0 | false) exit 77 ;;
    *) echo "browser tests: CI runs every suite" >&2; exit 1 ;;
  esac
fi
exec node --test site.test.mjs passkeys.test.mjs
