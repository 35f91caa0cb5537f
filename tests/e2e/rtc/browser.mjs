// Launches the system chromium through playwright-core for the WebRTC tests.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';

const require = createRequire(import.meta.url);

// The chromium on PATH, or null.
export function findChromium() {
  try {
    const path = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    return path && existsSync(path) ? path : null;
  } catch {
    return null;
  }
}

// playwright-core from tests/e2e/node_modules, or null when it is not installed.
export function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch {
    return null;
  }
}

export async function launch(playwright, executablePath, extraArgs = []) {
  return playwright.chromium.launch({
    executablePath,
    headless: true,
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
      '--disable-quic',
      ...extraArgs,
    ],
  });
}
