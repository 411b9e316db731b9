// The render figures of the Google Benchmark program: the typical documents in both languages.
import { execFileSync } from 'node:child_process';

export function measureRender(benchProgram, { smoke = false } = {}) {
  const args = ['--benchmark_format=json', '--benchmark_filter=^typical/'];
  if (smoke) args.push('--benchmark_min_time=0.01');
  const report = JSON.parse(execFileSync(benchProgram, args, { maxBuffer: 64 << 20 }).toString());
  const toMicros = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 };
  return report.benchmarks
    .filter((b) => b.run_type === 'iteration')
    .map((b) => ({
      name: b.name.replace(/\/\d+$/, ''),
      cpuMicros: Math.round(b.cpu_time * toMicros[b.time_unit] * 100) / 100,
      realMicros: Math.round(b.real_time * toMicros[b.time_unit] * 100) / 100,
      outputBytes: b.output_bytes,
      iterations: b.iterations,
    }));
}
