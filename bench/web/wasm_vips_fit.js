// The other way the page could fit pictures: wasm-vips (libvips compiled to
// WebAssembly, from npm), doing what img2kiv does with the native libvips
// (thumbnail to round(512 * 8/7) x 424 with EXIF orientation and sRGB, then
// narrowed to 512 columns, cut or padded to 512 x 424). Writes the screen
// picture as a PNG that img2kiv then takes pixel for pixel.
//
//   NODE_PATH=<folder with wasm-vips> node wasm_vips_fit.js PICTURE FIT OUT.png
'use strict';

const fs = require('node:fs');
const Vips = require('wasm-vips');

async function main() {
  const [picture, fit, out] = process.argv.slice(2);
  const vips = await Vips();
  const squareWidth = Math.round(512 * 8 / 7);
  const options = { height: 424, fail_on: 'truncated' };
  if (fit === 'crop') options.crop = 'centre';
  if (fit === 'stretch') options.size = 'force';
  let image = vips.Image.thumbnailBuffer(fs.readFileSync(picture), fit === 'stretch' ? 512 : squareWidth, options);
  image = image.colourspace('srgb');
  if (image.hasAlpha()) image = image.flatten({ background: [0, 0, 0] });
  if (image.bands > 3) image = image.extractBand(0, { n: 3 });
  image = image.cast('uchar');
  if (fit !== 'stretch') image = image.resize(7 / 8, { vscale: 1 });
  const w = Math.min(image.width, 512), h = Math.min(image.height, 424);
  image = image.extractArea((image.width - w) >> 1, (image.height - h) >> 1, w, h);
  if (w !== 512 || h !== 424) image = image.embed((512 - w) >> 1, (424 - h) >> 1, 512, 424, { extend: 'black' });
  fs.writeFileSync(out, image.writeToBuffer('.png'));
  image.delete();
  vips.shutdown();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
