// Whether two answers to one request agree: the same decision, the same
// findings (rule, code, fields, blocking) and the same effects, with numbers
// equal up to the rounding of binary floating point (the JavaScript side
// computes 72.98 as 72.97999999999999; pelg computes in decimal).

function close (a, b) {
  if (typeof a === 'number' && typeof b === 'number') {
    return a === b || Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b))
  }
  return JSON.stringify(a) === JSON.stringify(b)
}

export function sameAnswer (a, b) {
  if (a.id !== b.id || a.ok !== b.ok) return 'id or ok'
  if (!a.ok) return a.error.code === b.error.code ? '' : 'error code'
  const x = a.result
  const y = b.result
  if (!x.findings) return close(x, y) ? '' : 'result'
  if (x.decision !== y.decision) return 'decision ' + x.decision + ' against ' + y.decision
  const finding = (f) => JSON.stringify([f.rule, f.code, f.severity, f.fields, f.blocking, f.status])
  const fx = x.findings.map(finding)
  const fy = y.findings.map(finding)
  if (fx.join() !== fy.join()) return 'findings ' + fx.join(' ') + ' against ' + fy.join(' ')
  if (x.effects.length !== y.effects.length) return 'effect count'
  for (let i = 0; i < x.effects.length; i++) {
    const e = x.effects[i]
    const f = y.effects[i]
    if (e.type !== f.type || e.field !== f.field || e.rule !== f.rule || !close(e.value, f.value)) {
      return 'effect ' + JSON.stringify(e) + ' against ' + JSON.stringify(f)
    }
  }
  return ''
}
