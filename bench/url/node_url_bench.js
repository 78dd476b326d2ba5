// node's built-in URL on the inputs and bases of urltestdata.json; prints URLs per second.
// Usage: node node_url_bench.js [path/to/urltestdata.json]
const path = process.argv[2] ?? `${__dirname}/../../tests/conformance/urltestdata.json`;
const all = require(path).filter((e) => typeof e === "object").map((e) => [e.input, e.base ?? undefined]);
const valid = all.filter(([input, base]) => URL.canParse(input, base));
function rate(cases, rounds = 3000) {
  const start = process.hrtime.bigint();
  for (let r = 0; r < rounds; r++) for (const [input, base] of cases) { try { new URL(input, base); } catch {} }
  return Math.round((rounds * cases.length) / (Number(process.hrtime.bigint() - start) / 1e9));
}
rate(all, 200);  // warm-up
console.log(`all inputs: ${rate(all)} URLs per second; valid inputs only: ${rate(valid)} URLs per second`);
