// A test that lacks something it needs says so and exits 77, which CTest counts as skipped; when
// CI is set (CI installs everything) it fails instead.
import { access } from 'node:fs/promises';

export function skipUnlessCI(reason) {
  if (process.env.CI) {
    console.log(`${reason} (CI is set: this is a failure)`);
    process.exit(1);
  }
  console.log(`skipped: ${reason} (under CI this fails)`);
  process.exit(77);
}

// Skips (or fails under CI) unless every path exists; why says how to make them.
export async function requireFiles(paths, why) {
  for (const path of paths) {
    try {
      await access(path);
    } catch {
      skipUnlessCI(`${path} is missing: ${why}`);
    }
  }
}
