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

function fitPicture(width, height, fit, cropAt = 'centre') {
  const whole = { x: 0, y: 0, width, height };
  if (width === LINE_PIXELS && height <= SCREEN_LINES) {
    return { source: whole, target: { x: 0, y: 0, width, height }, lines: height, asIs: true };
  }
  const screen = { x: 0, y: 0, width: LINE_PIXELS, height: SCREEN_LINES };
  if (fit === 'stretch') return { source: whole, target: screen, lines: SCREEN_LINES, asIs: false };

  const squareWidth = LINE_PIXELS * PIXEL_ASPECT;
  if (fit === 'pad') {
    // The whole picture inside squareWidth x 424, then narrowed; bars
    // share what is left, the odd pixel on the right or below.
    const scale = Math.min(squareWidth / width, SCREEN_LINES / height);
    const w = Math.min(LINE_PIXELS, Math.max(1, Math.round(width * scale / PIXEL_ASPECT)));
    const h = Math.min(SCREEN_LINES, Math.max(1, Math.round(height * scale)));
    return {
      source: whole,
      target: { x: (LINE_PIXELS - w) >> 1, y: (SCREEN_LINES - h) >> 1, width: w, height: h },
      lines: SCREEN_LINES,
      asIs: false,
    };
  }
  // Crop: the window of the picture, in its own whole pixels, that covers
  // squareWidth x 424 once scaled, in the middle or against the edge
  // `cropAt` names (top, bottom, left, right), scaled onto the screen.
  const scale = Math.max(squareWidth / width, SCREEN_LINES / height);
  const cw = Math.min(width, Math.max(1, Math.round(squareWidth / scale)));
  const ch = Math.min(height, Math.max(1, Math.round(SCREEN_LINES / scale)));
  const x = cropAt === 'left' ? 0 : cropAt === 'right' ? width - cw : (width - cw) >> 1;
  const y = cropAt === 'top' ? 0 : cropAt === 'bottom' ? height - ch : (height - ch) >> 1;
  return {
    source: { x, y, width: cw, height: ch },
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
