// Writes the benchmark's ExcelJS workbooks: node write_exceljs.js OUTDIR SEED [small]
// (small: the short workbook of real files' size only, from a generator of its own)
const ExcelJS = require('exceljs');
const path = require('path');

function random(seed) {
  // A small fixed generator so that every run writes the same workbooks.
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

async function main() {
  const [outDir, seedText, which] = process.argv.slice(2);
  const next = random(Number(seedText));
  const shapes = which === 'small' ? [{ name: 'small-exceljs-short', sheets: 1, rows: 60 }]
                                   : [{ name: 'exceljs-ledger', sheets: 2, rows: 400 }, { name: 'exceljs-inventory', sheets: 1, rows: 2500 }];
  for (const shape of shapes) {
    const book = new ExcelJS.Workbook();
    for (let s = 1; s <= shape.sheets; ++s) {
      const sheet = book.addWorksheet('Data' + s);
      sheet.addRow(['id', 'item', 'amount', 'note']);
      for (let r = 1; r <= shape.rows; ++r) {
        sheet.addRow([r, 'item-' + Math.floor(next() * 500), Math.round(next() * 100000) / 100, r % 7 === 0 ? 'check ' + r : null]);
      }
      sheet.getRow(1).font = { bold: true };
    }
    await book.xlsx.writeFile(path.join(outDir, shape.name + '.xlsx'));
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
