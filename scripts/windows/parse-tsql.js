// Parses each statement of a JSON array as T-SQL (node-sql-parser,
// transactsql). Prints "ok N" or "FAIL N <error>" and the statement per
// entry; exits 1 when one was refused or there were none. The parser is
// lenient (it takes LIMIT, for one): it catches gross mistakes such as broken
// brackets or quoting, not every statement SQL Server would refuse; the
// list below adds the other engines' forms it lets through.
'use strict';
const fs = require('fs');
const { Parser } = require('node-sql-parser');

const statements = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const parser = new Parser();
// Forms of the other engines that the grammar lets through but SQL Server
// refuses.
const foreign = [/\bLIMIT\s+\d/i, /\bRETURNING\b/i, /\bIFNULL\s*\(/i, /\bstrftime\s*\(/i,
  /\bclock_timestamp\s*\(/i, /::/, /\bpg_advisory/i, /\bINTERVAL\s+'/i];
let bad = 0;
// The grammar lacks UPDATE's OUTPUT clause ("UPDATE t SET … OUTPUT
// inserted.c, … WHERE …"): its form is checked here and the statement
// parsed without it.
const output = /^(UPDATE\s.*?\sSET\s.*?)\sOUTPUT\s+(.*?)\s+(WHERE\s.*)$/is;
const outputColumns = /^inserted\.\w+(\s*,\s*inserted\.\w+)*$/i;
function withoutOutput(sql) {
  const m = output.exec(sql);
  if (!m) {
    return sql;
  }
  if (!outputColumns.test(m[2])) {
    throw new Error(`OUTPUT clause not of the form inserted.c, …: ${m[2]}`);
  }
  return `${m[1]} ${m[3]}`;
}

statements.forEach((sql, i) => {
  // ODBC's markers '?' as SQL Server's own parameters @P1, @P2, ...
  let n = 0;
  const tsql = sql.replace(/\?/g, () => `@P${++n}`);
  try {
    const leak = foreign.find((re) => re.test(tsql));
    if (leak) {
      throw new Error(`a form of another engine: ${leak}`);
    }
    parser.astify(withoutOutput(tsql), { database: 'transactsql' });
    console.log(`ok ${i + 1}`);
  } catch (e) {
    bad += 1;
    console.log(`FAIL ${i + 1} ${String(e.message).split('\n')[0]}`);
    console.log(`     ${tsql}`);
  }
});
if (statements.length === 0) {
  console.log('FAIL no statements');
  process.exit(1);
}
process.exit(bad === 0 ? 0 : 1);
