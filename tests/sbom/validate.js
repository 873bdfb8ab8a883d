#!/usr/bin/env node
// Checks each CycloneDX JSON file named on the command line against the
// official schema of the CycloneDX version it declares, with the validator of
// the CycloneDX project itself (strict: no property the schema does not know).
'use strict';
const fs = require('fs');
const { Validation } = require('@cyclonedx/cyclonedx-library');

async function check(file) {
  const text = fs.readFileSync(file, 'utf8');
  const version = JSON.parse(text).specVersion;
  // A version the library has no schema for fails the run with its own text.
  const errors = await new Validation.JsonStrictValidator(version).validate(text);
  return errors === null ? null : JSON.stringify(errors, null, 2);
}

(async () => {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: validate.js SBOM.json...');
    process.exit(2);
  }
  let failed = 0;
  for (const file of files) {
    const problem = await check(file);
    console.log(`${problem === null ? 'valid' : 'INVALID'}: ${file}`);
    if (problem !== null) {
      console.log(problem);
      failed++;
    }
  }
  process.exit(failed === 0 ? 0 : 1);
})().catch((error) => { console.error(error); process.exit(1); });
