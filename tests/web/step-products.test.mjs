import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { stepText } from '../support/step-text.mjs';

import {
  authoredName,
  decodeStepString,
  encodeStepString,
  markMerges,
  readStepLabels,
} from '../../web/step-products.mjs';

const ALIAS = /TESSORA_[0-9a-f]{32}_(\d+)/;

// A STEP file around the given DATA lines.
function stepFile(...lines) {
  return stepText(["FILE_NAME('t.stp','2026-01-01T00:00:00',(''),(''),'','','');"], lines);
}

// One part: product #1 whose shape representation #6 holds the given items (entity #10 on).
function partFile(productStrings, itemLines, itemRefs, extra = []) {
  return stepFile(
    `#1=PRODUCT(${productStrings},(#2));`,
    "#2=PRODUCT_CONTEXT('',#3,'mechanical');",
    "#4=PRODUCT_DEFINITION_FORMATION('','',#1);",
    "#5=PRODUCT_DEFINITION('design','',#4,#3);",
    "#7=PRODUCT_DEFINITION_SHAPE('','',#5);",
    '#8=SHAPE_DEFINITION_REPRESENTATION(#7,#6);',
    `#6=ADVANCED_BREP_SHAPE_REPRESENTATION('',(${itemRefs.join(',')}),#9);`,
    ...itemLines,
    ...extra,
  );
}

function onlyLabel(labels) {
  assert.equal(labels.size, 1, 'one aliased product');
  return [...labels][0];
}

describe('STEP string values', () => {
  test('decoding', () => {
    const cases = [
      ["it''s", "it's"],
      ['a\\\\b', 'a\\b'],
      ['\\X2\\C0C1\\X0\\ Box', '상 Box'],
      ['\\X2\\c0c1c790\\X0\\', '상자'],
      ['\\X2\\D83DDE00\\X0\\', '😀'],
      ['\\X4\\0001F600\\X0\\!', '😀!'],
      ['\\X4\\0000C0C1\\X0\\\\X4\\00000041\\X0\\', '상A'],
      ['\\X4\\00110000\\X0\\', '\\X4\\00110000\\X0\\'], // beyond Unicode: kept as written
      ['caf\\X\\E9', 'café'],
      ['\\S\\a and \\P\\', '\\S\\a and \\P\\'],
      ['\\X2\\\\X0\\', '\\X2\\\\X0\\'], // no digit group: kept as written
      ['\\X2\\C0C\\X0\\', '\\X2\\C0C\\X0\\'],
    ];
    for (const [raw, decoded] of cases) assert.equal(decodeStepString(raw), decoded, raw);
  });

  test('encoding escapes everything but printable ASCII', () => {
    assert.equal(encodeStepString("O'Brien"), "O''Brien");
    assert.equal(encodeStepString('a\\b'), 'a\\X4\\0000005C\\X0\\b');
    assert.equal(encodeStepString('상자'), '\\X4\\0000C0C1\\X0\\\\X4\\0000C790\\X0\\');
    assert.equal(encodeStepString('😀'), '\\X4\\0001F600\\X0\\');
    assert.equal(encodeStepString('a\nb'), 'a\\X4\\0000000A\\X0\\b');
  });

  test('an apostrophe that ")" or "," follows, after any spaces, is a directive', () => {
    const q = '\\X4\\00000027\\X0\\';
    const cases = [
      ["Size ('L')", `Size (''L${q})`],
      ["Note ('x'); /* draft", `Note (''x${q}); /* draft`],
      ["Bolt 'M6', washer", `Bolt ''M6${q}, washer`],
      ["a'  ,b'", `a${q}  ,b''`],
      ["')", `${q})`],
      // Elsewhere apostrophes are only doubled: the bytes of such names stay as they were.
      ["it's (x)", "it''s (x)"],
      ["x'", "x''"],
      ["a';b'(c'", "a'';b''(c''"],
    ];
    for (const [name, encoded] of cases) assert.equal(encodeStepString(name), encoded, name);
  });

  test('encoded names decode to themselves and never contain a lone apostrophe or ";" breaks', () => {
    const names = ["상자 Box", "it's", "''", 'back\\slash\\\\', 'tab\there\r\n', '😀 émoji', "x');#9=PRODUCT('y", '\\X2\\0041\\X0\\'];
    for (const name of names) {
      const encoded = encodeStepString(name);
      assert.equal(decodeStepString(encoded), name, name);
      assert.doesNotMatch(encoded.replaceAll("''", ''), /'/, name);
    }
  });
});

test('authoredName trims and drops label entries', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    ['  Bracket \t', 'Bracket'],
    ['=>[0:1:1:3]', ''],
    [' => [ 0 : 1 ] ', ''],
    ['=>[0]', '=>[0]'],
    ['=>[0:1:a]', '=>[0:1:a]'],
    ['=>[0:1] part', '=>[0:1] part'],
  ];
  for (const [value, expected] of cases) assert.equal(authoredName(value), expected, String(value));
});

describe('readStepLabels', () => {
  test('products without a usable name are aliased in id and name', () => {
    for (const strings of ["'','',''", "'=>[0:1:1:2]','=>[0:1:1:2]',''", "$,$,$", "'  ','',''"]) {
      const text = partFile(strings, [], ['#9']);
      const { source, labels } = readStepLabels(text);
      const [alias, info] = onlyLabel(labels);
      assert.match(alias, ALIAS);
      assert.equal(alias.match(ALIAS)[1], '1');
      assert.equal(info.needsName, true, strings);
      assert.equal(info.name, '');
      assert.equal(info.merged, false);
      assert.ok(source.includes(`#1=PRODUCT('${alias}','${alias}',`), strings);
      // Everything outside the two replaced strings is kept byte for byte.
      assert.equal(source.replace(`'${alias}','${alias}'`, strings.split(',').slice(0, 2).join(',')), text);
    }
  });

  test('a named product with a named solid keeps its name and gets the body name', () => {
    const text = partFile(
      "'B-1','Bracket',''",
      ["#10=MANIFOLD_SOLID_BREP('Main',#11);", "#11=CLOSED_SHELL('',(#12));", "#12=ADVANCED_FACE('',(),#13,.T.);"],
      ['#10', '#20'],
    );
    const [, info] = onlyLabel(readStepLabels(text).labels);
    assert.equal(info.name, 'Bracket');
    assert.equal(info.needsName, false);
    assert.deepEqual(info.bodyNames, { solid: ['Main'], shell: [], face: [] });
  });

  test('a named product whose bodies have no names is left alone', () => {
    const text = partFile("'B-1','Bracket',''", ["#10=MANIFOLD_SOLID_BREP('',#11);", "#11=CLOSED_SHELL('',());"], ['#10']);
    const { source, labels } = readStepLabels(text);
    assert.equal(labels.size, 0);
    assert.equal(source, text);
  });

  test('body names fall back to the shell, then to a single-child group', () => {
    const text = partFile(
      "'','',''",
      [
        "#10=MANIFOLD_SOLID_BREP('',#11);",
        "#11=CLOSED_SHELL('Outer',());",
        "#12=BREP_WITH_VOIDS('Hollow',#11,(#11));",
        "#13=SHELL_BASED_SURFACE_MODEL('Skin',(#14));",
        "#14=OPEN_SHELL('',());",
        "#15=SHELL_BASED_SURFACE_MODEL('Pair',(#16,#17));",
        "#16=OPEN_SHELL('',());",
        "#17=OPEN_SHELL('Second',());",
        "#18=FACE_BASED_SURFACE_MODEL('',(#19));",
        "#19=CONNECTED_FACE_SET('Faces',());",
        "#21=ADVANCED_FACE('Lid',(),#30,.T.);",
      ],
      ['#10', '#12', '#13', '#15', '#18', '#21', '#10'],
    );
    const [, info] = onlyLabel(readStepLabels(text).labels);
    assert.deepEqual(info.bodyNames, {
      solid: ['Outer', 'Hollow'],
      shell: ['Skin', '', 'Second', 'Faces'],
      face: ['Lid'],
    });
  });

  test('representations related to the definition contribute their bodies', () => {
    const text = partFile(
      "'','Housing',''",
      [
        "#9=SHAPE_REPRESENTATION('',(#30),#40);",
        "#31=SHAPE_REPRESENTATION_RELATIONSHIP('','',#9,#6);",
        "#32=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(#33,#40),#41);",
        "#34=REPRESENTATION_RELATIONSHIP('','',#32,#6);",
        "#33=SHELL_BASED_SURFACE_MODEL('Cover',(#35));",
        "#35=OPEN_SHELL('',());",
        "#10=MANIFOLD_SOLID_BREP('Core',#11);",
        "#11=CLOSED_SHELL('',());",
      ],
      ['#10', '#20'],
    );
    const [, info] = onlyLabel(readStepLabels(text).labels);
    assert.equal(info.name, 'Housing');
    assert.deepEqual(info.bodyNames, { solid: ['Core'], shell: ['Cover'], face: [] });
  });

  test('names are decoded and ids stand in for empty names', () => {
    const cases = [
      ["'P1','\\X2\\C0C1C790\\X0\\ Box',''", '상자 Box'],
      ["'O''Brien part','',''", "O'Brien part"],
      ["'  Spaced  ',$,''", 'Spaced'],
    ];
    for (const [strings, name] of cases) {
      const text = partFile(strings, ["#10=MANIFOLD_SOLID_BREP('Body',#11);"], ['#10']);
      const [, info] = onlyLabel(readStepLabels(text).labels);
      assert.equal(info.name, name, strings);
      assert.equal(info.needsName, false, strings);
    }
  });

  test('merged-part markers are compared exactly', () => {
    const cases = [
      ['Tessora merged part', true],
      ['Tessora merged part v2', true],
      ['tessora merged part', false],
      ['Tessora merged part v3', false],
    ];
    for (const [marker, merged] of cases) {
      const { labels } = readStepLabels(partFile(`'Id','Name','${marker}'`, [], ['#9']));
      assert.equal(labels.size, merged ? 1 : 0, marker);
      if (merged) assert.equal(onlyLabel(labels)[1].merged, true);
    }
  });

  test('names Open CASCADE would lose are aliased: no printable ASCII, or a misread apostrophe', () => {
    const product = (strings) => partFile(strings, [], ['#9']);
    const aliased = [
      [product("'\\X2\\BE0CB798D0B7\\X0\\','\\X2\\BE0CB798D0B7\\X0\\',''"), '브래킷'],
      [product("'P-7','螺栓零件',''"), '螺栓零件'],
      [product("'P-7',' \\X4\\000003A9\\X0\\ ',''"), 'Ω'],
      [product("'Size (''L'')','Size (''L'')',''"), "Size ('L')"],
      [product("'P-7','Bolt ''M6'' , washer',''"), "Bolt 'M6' , washer"],
      [product("'Size (''L'')','Size',''"), 'Size'],
    ];
    for (const [text, name] of aliased) {
      const [, info] = onlyLabel(readStepLabels(text).labels);
      assert.equal(info.name, name, text);
      assert.equal(info.lostByReader, true, text);
    }
    for (const strings of ["'P-7','브래킷 A',''", "'P-7','-',''", "'P-7','it''s (x)',''"]) {
      assert.equal(readStepLabels(product(strings)).labels.size, 0, strings);
    }

    const occurrence = (name, description = "''") => stepFile(`#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('7',${name},${description},#5,#5,$);`);
    for (const [name, decoded] of [["'한 글'", '한 글'], ["'\\X2\\2713\\X0\\'", '✓'], ["'Note (''x''); /* draft'", "Note ('x'); /* draft"]]) {
      const text = occurrence(name);
      const { source, occurrences } = readStepLabels(text);
      assert.equal(occurrences.size, 1, name);
      const [[alias, value]] = occurrences;
      assert.match(alias, ALIAS);
      assert.equal(alias.match(ALIAS)[1], '50');
      assert.equal(value, decoded);
      assert.equal(source, occurrence(`'${alias}'`));
    }
    // A name with a printable ASCII character reads as it is; OCCT names an occurrence with a
    // description by that description.
    for (const [name, description] of [["'브래킷 A'", "''"], ["'-'", "''"], ["'한 글'", "'bolt'"]]) {
      const text = occurrence(name, description);
      const { source, occurrences } = readStepLabels(text);
      assert.equal(occurrences.size, 0, name);
      assert.equal(source, text);
    }
  });

  test('unnamed occurrences with a numeric id get NAUO and the id', () => {
    const cases = [
      ["#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('7','','',#5,#5,$);", "#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('7','NAUO7','',#5,#5,$);"],
      ["#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE(' 12 ',' ',$,#5,#5,$);", "#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE(' 12 ','NAUO12',$,#5,#5,$);"],
      ["#50=next_assembly_usage_occurrence('7',$,'',#5,#5,$);", "#50=next_assembly_usage_occurrence('7','NAUO7','',#5,#5,$);"],
      ["#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('7','','bolt',#5,#5,$);", null],
      ["#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('7','Left','',#5,#5,$);", null],
      ["#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('NAUO-7','','',#5,#5,$);", null],
    ];
    for (const [line, expected] of cases) {
      const { source } = readStepLabels(stepFile(line));
      assert.equal(source, stepFile(expected ?? line), line);
    }
  });

  test('strings and comments are never taken for instances', () => {
    const text = stepFile(
      "#1=PRODUCT('Id','a;#12=PRODUCT(''x'','''',''y'');',' ',(#2));",
      "/* #13=PRODUCT('','','',(#2)); */",
      "#14=PRODUCT_CONTEXT(\"#15=PRODUCT('','','',(#2));\",#3);",
    );
    // The one product is aliased (the doubled apostrophes before "," would end its name early
    // in OCCT); nothing inside its name or the comment is.
    const { source, labels } = readStepLabels(text);
    const [alias, info] = onlyLabel(labels);
    assert.equal(info.entity, '1');
    assert.equal(info.name, "a;#12=PRODUCT('x','','y');");
    assert.equal(source.replace(`'${alias}','${alias}'`, "'Id','a;#12=PRODUCT(''x'','''',''y'');'"), text);
  });

  test('odd text passes unchanged and an unclosed instance ends the scan', () => {
    const inputs = [
      '',
      'not a STEP file at all',
      "DATA;\n#1=PRODUCT('','','',(#2))",
      "DATA;\n#1=PRODUCT('','unterminated);",
      'DATA;\n#1=PRODUCT(/* open comment;',
      'DATA;\n#1=PRODUCT("open;',
    ];
    for (const text of inputs) {
      const { source, labels } = readStepLabels(text);
      assert.equal(source, text);
      assert.equal(labels.size, 0);
    }
  });

  test('white space around "#", "=" and "(" is allowed, type case is ignored', () => {
    const text = stepFile("# 1 = Product ('','','',(#2));");
    const [alias] = onlyLabel(readStepLabels(text).labels);
    assert.match(alias, /_1$/);
  });

  test('each call makes a new alias prefix', () => {
    const text = partFile("'','',''", [], ['#9']);
    const [first] = onlyLabel(readStepLabels(text).labels);
    const [second] = onlyLabel(readStepLabels(text).labels);
    assert.notEqual(first, second);
  });
});

describe('markMerges', () => {
  const alias = 'TESSORA_0123456789abcdef0123456789abcdef_0';
  const written = stepFile(
    `#7=PRODUCT('${alias}','${alias}','',(#2));`,
    "#8=PRODUCT('Other','Other','',(#2));",
  );

  test('merged names round-trip through writing and reading', () => {
    for (const name of ["Bracket", "O'Brien's 상자", 'back\\slash', 'a;b\n#9=PRODUCT(', '😀']) {
      const text = markMerges(written, new Map([[alias, name]]));
      assert.ok(text.includes(`#7=PRODUCT('${encodeStepString(name)}','${encodeStepString(name)}','Tessora merged part v2',(#2));`));
      assert.ok(text.includes("#8=PRODUCT('Other','Other','',(#2));"));
      const [, info] = onlyLabel(readStepLabels(text).labels);
      assert.equal(info.name, name);
      assert.equal(info.merged, true);
    }
  });

  test('takes plain objects and spaced instances', () => {
    const spaced = stepFile(`#7 = product ( '${alias}' , '${alias}' ,'' , (#2));`);
    assert.equal(
      markMerges(spaced, { [alias]: 'M' }),
      stepFile("#7 = product ( 'M','M','Tessora merged part v2' , (#2));"),
    );
  });

  test('no names leaves the text unchanged', () => {
    assert.equal(markMerges(written, new Map()), written);
    assert.equal(markMerges(written, {}), written);
  });

  test('an alias that is not a product name fails', () => {
    const failures = [
      written.replace(`'${alias}','${alias}'`, `'x','x'`),
      stepFile(`#7=PRODUCT('x','see ${alias}','',(#2));`),
      stepFile(`/* #7=PRODUCT('${alias}','${alias}','',(#2)); */`),
      stepFile(`#7=PRODUCT('${alias}','${alias}',$,(#2));`),
    ];
    for (const text of failures) {
      assert.throws(() => markMerges(text, { [alias]: 'M' }), { message: '병합 부품의 STEP 제품 정보를 저장할 수 없습니다.' });
    }
  });
});
