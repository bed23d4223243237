// Rebuilds the text of a liturgy PDF line by line from the positioned text
// pieces that PDF.js gives for each page. Word processors and browsers store
// the pieces in reading order (also in columns and tables, cell by cell), so
// the pieces are walked as stored and a new line starts where the position
// jumps. Pieces of one line that stand far apart (a time column, a table cell)
// are joined with " | ", which the liturgy analysis reads as a column break.

const blank = (s) => !/\S/.test(s);
const tidy = (line) => line.replace(/\s+/g, ' ').trim();

function heightOf(item) {
  const h = Math.abs(Number(item.height) || 0);
  if (h) return h;
  const t = Math.abs(Number(item.transform && item.transform[3]) || 0);
  return t || 10;
}

// The lines of one page's pieces, in order; blank lines left out.
export function linhasDaPagina(items) {
  const lines = [];
  let line = '';
  let prev = null; // {y, h, end} of the last non-blank piece on the line
  const close = () => {
    const t = tidy(line);
    if (t) lines.push(t);
    line = '';
  };
  for (const item of items) {
    const str = typeof item.str === 'string' ? item.str : '';
    const h = heightOf(item);
    if (!blank(str)) {
      const x = Number(item.transform[4]);
      const y = Number(item.transform[5]);
      if (prev) {
        const gap = x - prev.end;
        if (Math.abs(y - prev.y) > Math.max(2, Math.min(h, prev.h) * 0.5) || x < prev.end - 2 * h) {
          close();
        } else if (gap > Math.max(h, prev.h) * 1.6) {
          line += ' | ';
        } else if (gap > h * 0.12 && !/\s$/.test(line) && !/^\s/.test(str)) {
          line += ' ';
        }
      }
      line += str;
      prev = { y, h, end: x + (Number(item.width) || 0) };
    }
    if (item.hasEOL) {
      close();
      prev = null;
    }
  }
  close();
  return lines;
}

// The text pieces of one page, read from its text stream with the stream's own
// reader: PDF.js's getTextContent walks that stream with `for await`, which the
// WebKit of the program's window does not offer on streams.
async function pedacosDaPagina(page) {
  const reader = page.streamTextContent().getReader();
  const items = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return items;
    items.push(...value.items);
  }
}

// `pdfjs` is the PDF.js module (its worker already set by the caller), `bytes`
// the file's contents. Gives {texto, paginas, itens}; `itens` counts the
// non-blank pieces, 0 for a scanned PDF. Any failure fails the whole reading.
export async function textoDoPdf(pdfjs, bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const doc = await pdfjs.getDocument({ data, isEvalSupported: false, disableFontFace: true }).promise;
  try {
    const lines = [];
    let pieces = 0;
    for (let n = 1; n <= doc.numPages; n++) {
      // One page at a time, released before the next: a long PDF stays small.
      const page = await doc.getPage(n);
      try {
        const items = await pedacosDaPagina(page);
        pieces += items.filter((i) => typeof i.str === 'string' && !blank(i.str)).length;
        lines.push(...linhasDaPagina(items), '');
      } finally {
        page.cleanup();
      }
    }
    return { texto: lines.join('\n').trim(), paginas: doc.numPages, itens: pieces };
  } finally {
    await doc.destroy();
  }
}
