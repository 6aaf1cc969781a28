// Where a picture lands on the MSX2 screen, as img2kiv fits it.
//
// Screen 7 pixels are wider than tall: 512 of them span the width that 585
// square pixels would (8:7). A picture is fitted, in square pixels, to
// round(512 * aspect) x 424, then narrowed to 512 columns. A picture already
// 512 wide and at most 424 high is taken pixel for pixel, at its own height.
//
// fitPicture answers with the part of the picture to take (source, in the
// picture's whole pixels), where it goes on the screen (target, whole
// pixels) and how many lines the screen picture has.
'use strict';

const LINE_PIXELS = 512;
const SCREEN_LINES = 424;
const PIXEL_ASPECT = 8 / 7;

const SQUARE_WIDTH = LINE_PIXELS * PIXEL_ASPECT;
// A JPEG shrunk while it decodes keeps at least this many pixels on its
// short side.
const MIN_SHRUNK_SIDE = 16;

// How far img2kiv lets libjpeg shrink a JPEG of width x height while it
// decodes it (by 8, 4 or 2, as long as every pixel the screen needs is
// still there): it then fits the shrunk picture, whose whole pixels are
// blocks of that many of the picture's, so its crop window falls on them.
function jpegShrink(width, height, fit) {
  const wanted = fit === 'crop' ? Math.max(SQUARE_WIDTH / width, SCREEN_LINES / height)
    : fit === 'pad' ? Math.min(SQUARE_WIDTH / width, SCREEN_LINES / height)
      : Math.max(LINE_PIXELS / width, SCREEN_LINES / height);
  for (const f of [8, 4, 2]) {
    if (wanted <= 1 / f && Math.min(width, height) >= MIN_SHRUNK_SIDE * f) return f;
  }
  return 1;
}

// `shrink`: jpegShrink's answer for a JPEG, 1 for any other picture.
function fitPicture(width, height, fit, cropAt = 'centre', shrink = 1) {
  const whole = { x: 0, y: 0, width, height };
  if (width === LINE_PIXELS && height <= SCREEN_LINES) {
    return { source: whole, target: { x: 0, y: 0, width, height }, lines: height, asIs: true };
  }
  const screen = { x: 0, y: 0, width: LINE_PIXELS, height: SCREEN_LINES };
  if (fit === 'stretch') return { source: whole, target: screen, lines: SCREEN_LINES, asIs: false };

  // The picture as img2kiv fits it: shrunk while decoded, if a JPEG.
  const sw = Math.ceil(width / shrink), sh = Math.ceil(height / shrink);
  const squareWidth = SQUARE_WIDTH;
  if (fit === 'pad') {
    // The whole picture inside squareWidth x 424, then narrowed; bars
    // share what is left, the odd pixel on the right or below.
    const scale = Math.min(squareWidth / sw, SCREEN_LINES / sh);
    const w = Math.min(LINE_PIXELS, Math.max(1, Math.round(sw * scale / PIXEL_ASPECT)));
    const h = Math.min(SCREEN_LINES, Math.max(1, Math.round(sh * scale)));
    return {
      source: whole,
      target: { x: (LINE_PIXELS - w) >> 1, y: (SCREEN_LINES - h) >> 1, width: w, height: h },
      lines: SCREEN_LINES,
      asIs: false,
    };
  }
  // Crop: the window of the picture, in its own whole pixels (the shrunk
  // picture's, for a JPEG), that covers squareWidth x 424 once scaled, in
  // the middle or against the edge `cropAt` names (top, bottom, left,
  // right), scaled onto the screen.
  const scale = Math.max(squareWidth / sw, SCREEN_LINES / sh);
  const cw = Math.min(sw, Math.max(1, Math.round(squareWidth / scale)));
  const ch = Math.min(sh, Math.max(1, Math.round(SCREEN_LINES / scale)));
  const x = cropAt === 'left' ? 0 : cropAt === 'right' ? sw - cw : (sw - cw) >> 1;
  const y = cropAt === 'top' ? 0 : cropAt === 'bottom' ? sh - ch : (sh - ch) >> 1;
  return {
    source: {
      x: x * shrink,
      y: y * shrink,
      width: Math.min(cw * shrink, width - x * shrink),
      height: Math.min(ch * shrink, height - y * shrink),
    },
    target: screen,
    lines: SCREEN_LINES,
    asIs: false,
  };
}

// Names of the downloads: the picture's last extension replaced, as
// img2kiv names its KIV files ("photo.jpg" -> "photo.KIV").
function baseName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName || 'picture';
}
