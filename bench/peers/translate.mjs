// Turns an expression of the rule language ({var}, {op, args}, literals) into
// the same logic in JsonLogic, the syntax both JavaScript peers read. Only the
// operators the workloads use are covered; anything else is refused loudly, so
// the two sides can never silently run different logic.

const direct = {
  and: 'and', or: 'or', not: '!', if: 'if',
  eq: '===', ne: '!==', lt: '<', lte: '<=', gt: '>', gte: '>=',
  add: '+', sub: '-', mul: '*', div: '/', mod: '%', min: 'min', max: 'max',
  concat: 'cat'
}

const collections = new Set(['all', 'some', 'none', 'map', 'filter'])

// options.params: the values that params.<name> reads (inlined as constants).
// options.dataRoot: 'strip' makes data.a.b read a.b of the JsonLogic data
// (the in-process workloads); 'keep' leaves data.a.b as it is, for a host that
// passes {data, item} as the JsonLogic data.
export function toJsonLogic (expr, options = {}) {
  return translate(expr, { params: options.params || {}, dataRoot: options.dataRoot || 'strip', item: 'root' })
}

function translate (expr, ctx) {
  if (expr === null || typeof expr !== 'object') return expr
  if (Array.isArray(expr)) throw new Error('a list is not an expression: ' + JSON.stringify(expr))
  const keys = Object.keys(expr)
  if (keys.length === 1 && typeof expr.var === 'string') return variable(expr.var, ctx)
  if (keys.length !== 2 || typeof expr.op !== 'string' || !Array.isArray(expr.args)) {
    throw new Error('not translated: ' + JSON.stringify(expr))
  }
  const op = expr.op
  const args = expr.args
  const sub = (e) => translate(e, ctx)
  if (op in direct) return { [direct[op]]: args.map(sub) }
  switch (op) {
    case 'list': return args.map(sub)
    case 'in': return { in: [sub(args[0]), sub(args[1])] }
    case 'contains': return { in: [sub(args[1]), sub(args[0])] }
    case 'between': return { '<=': [sub(args[1]), sub(args[0]), sub(args[2])] }
    case 'exists': return { '!=': [sub(args[0]), null] }
    case 'sum': {
      // reduce binds the element as current, beside the accumulator.
      const body = translate(args[1], { ...ctx, item: 'current' })
      return { reduce: [sub(args[0]), { '+': [{ var: 'accumulator' }, body] }, 0] }
    }
    default:
      if (collections.has(op)) {
        // The element is the whole JsonLogic data inside the predicate.
        return { [op]: [sub(args[0]), translate(args[1], { ...ctx, item: 'element' })] }
      }
      throw new Error('operator ' + op + ' is not translated')
  }
}

function variable (path, ctx) {
  const dot = path.indexOf('.')
  const root = dot < 0 ? path : path.slice(0, dot)
  const rest = dot < 0 ? '' : path.slice(dot + 1)
  switch (root) {
    case 'params': {
      if (!(rest in ctx.params)) throw new Error('unknown param ' + path)
      return ctx.params[rest]
    }
    case 'item':
      if (ctx.item === 'current') return { var: rest ? 'current.' + rest : 'current' }
      if (ctx.item === 'element') return { var: rest }
      if (ctx.dataRoot === 'keep') return { var: path }
      throw new Error('item outside a collection: ' + path)
    case 'data':
      if (ctx.item !== 'root') throw new Error('data inside a collection is not translated: ' + path)
      return { var: ctx.dataRoot === 'keep' ? path : rest }
    default:
      throw new Error('variable root ' + root + ' is not translated')
  }
}
