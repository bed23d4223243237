import { deflateSync } from 'node:zlib';

// Small PDFs written by hand for the page tests: pages of positioned text in
// Helvetica (each piece its own text object, as word processors write them),
// or a page with nothing but a picture, like a scanned sheet.

function assemble(objects) {
  // objects[i] is the body of object i+1; offsets are counted in bytes.
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const stream = (content) => `<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`;
// Compressed as word processors write their pages.
const flateStream = (content) => {
  const packed = deflateSync(Buffer.from(content, 'latin1')).toString('latin1');
  return `<< /Length ${Buffer.byteLength(packed, 'latin1')} /Filter /FlateDecode >>\nstream\n${packed}\nendstream`;
};
const pdfString = (s) => '(' + s.replace(/[\\()]/g, (c) => '\\' + c) + ')';

// Some PDF writers draw an accented letter as the letter and an accent glyph, which the
// font's map to Unicode reads as a combining mark: É comes out as E and U+0301. Here the
// accents are WinAnsi's own spacing accents (grave, acute, circumflex, tilde, cedilla,
// dieresis), each mapped to its combining mark.
const MARCAS = { '\u0300': 0x60, '\u0301': 0xb4, '\u0302': 0x88, '\u0303': 0x98, '\u0327': 0xb8, '\u0308': 0xa8 };
const hex = (n, digitos) => '<' + n.toString(16).padStart(digitos, '0') + '>';
const comMarcas = (texto) => texto.normalize('NFD').replace(/\p{Mn}/gu, (m) => String.fromCharCode(MARCAS[m]));

function unicodeComMarcas() {
  const marcas = Object.entries(MARCAS).map(([m, b]) => `${hex(b, 2)} ${hex(m.charCodeAt(0), 4)}`);
  return stream([
    '/CIDInit /ProcSet findresource begin 12 dict begin begincmap',
    '/CMapName /ComMarcas def /CMapType 2 def',
    '1 begincodespacerange <00> <ff> endcodespacerange',
    '2 beginbfrange <20> <5f> <0020> <61> <7e> <0061> endbfrange',
    `${marcas.length} beginbfchar`, ...marcas, 'endbfchar',
    'endcmap CMapName currentdict /CMap defineresource pop end end',
  ].join('\n'));
}

// pages: [[{x, y, text, size = 12}, …], …] in points, origin at the bottom left.
// Texts are written in Latin-1 (WinAnsiEncoding), so "ç" and "ã" come through.
// With `compressed`, the pages' contents are Flate-compressed; with `marcas`, accents are
// drawn as separate glyphs that read as combining marks.
export function pdfWithText(pages, compressed = false, marcas = false) {
  const fonte = '/Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding';
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, `<< ${fonte}${marcas ? ' /ToUnicode 4 0 R' : ''} >>`];
  if (marcas) objects.push(unicodeComMarcas());
  const kids = [];
  for (const pieces of pages) {
    const content = pieces
      .map((p) => `BT /F1 ${p.size ?? 12} Tf ${p.x} ${p.y} Td ${pdfString(marcas ? comMarcas(p.text) : p.text)} Tj ET`)
      .join('\n');
    objects.push(compressed ? flateStream(content) : stream(content));
    const contentRef = objects.length;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentRef} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  return assemble(objects);
}

// One page showing a 2×2 grey picture over the whole sheet, and no text.
export function pdfImageOnly() {
  const pixels = String.fromCharCode(0x40, 0xc0, 0xc0, 0x40);
  return assemble([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>',
    stream('q 595 0 0 842 0 0 cm /Im1 Do Q'),
    `<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 4 >>\nstream\n${pixels}\nendstream`,
  ]);
}

// A two-page liturgy: a table row with the time far left of its title, a word
// written in two touching pieces, a Bible reading and songs.
export function liturgyPdf(compressed = false, marcas = false) {
  return pdfWithText([
    [
      { x: 72, y: 780, text: 'Liturgia do Culto', size: 16 },
      { x: 72, y: 750, text: '19h00' },
      { x: 250, y: 750, text: 'Prelúdio' },
      { x: 72, y: 720, text: 'Cântico 1 | Grandioso És Tu' },
      { x: 72, y: 700, text: 'Leitura: Salmo 23' },
      { x: 72, y: 680, text: 'Ora' },
      { x: 92.3, y: 680, text: 'ção' },
    ],
    [
      { x: 72, y: 780, text: 'Cântico 2 | Castelo Forte' },
      { x: 72, y: 760, text: 'Bênção' },
    ],
  ], compressed, marcas);
}
