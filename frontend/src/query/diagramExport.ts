import { getFontEmbedCSS, toCanvas } from "html-to-image";
import type { ImageKind } from "./exportModel";
import { watermark_name, type Frame } from "./diagramModel";

// The diagram as an image: the graph's layer drawn by html-to-image, then
// the Tessarond mark in the corner. Everything it loads comes from the page's
// own origin.

const SCALE = 2;
const BACKGROUND = "#0d1117";
const JPEG_QUALITY = 0.92;
export const LOGO_SRC = "/tessarond-logo2.svg";
const SITE = (import.meta.env.VITE_TESSAROND_SITE as string | undefined) ?? "https://tessarond.example";
const SITE_TEXT = SITE.replace(/^https?:\/\//, "");
const SYSTEM_FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';

// By default html-to-image copies every computed style of every element,
// several hundred each: seconds for a full diagram. The cards, links and
// labels need only these.
const STYLE_PROPERTIES = [
  "display",
  "position",
  "top",
  "right",
  "bottom",
  "left",
  "z-index",
  "box-sizing",
  "width",
  "height",
  "min-width",
  "max-width",
  "min-height",
  "max-height",
  "margin-top",
  "margin-right",
  "margin-bottom",
  "margin-left",
  "padding-top",
  "padding-right",
  "padding-bottom",
  "padding-left",
  "flex-direction",
  "flex-grow",
  "flex-shrink",
  "flex-basis",
  "align-items",
  "justify-content",
  "gap",
  "row-gap",
  "column-gap",
  "overflow",
  "overflow-x",
  "overflow-y",
  "transform",
  "transform-origin",
  "opacity",
  "visibility",
  "background-color",
  "border-top-width",
  "border-right-width",
  "border-bottom-width",
  "border-left-width",
  "border-top-style",
  "border-right-style",
  "border-bottom-style",
  "border-left-style",
  "border-top-color",
  "border-right-color",
  "border-bottom-color",
  "border-left-color",
  "border-top-left-radius",
  "border-top-right-radius",
  "border-bottom-right-radius",
  "border-bottom-left-radius",
  "color",
  "font-family",
  "font-size",
  "font-weight",
  "font-style",
  "line-height",
  "letter-spacing",
  "text-align",
  "text-overflow",
  "white-space",
  "fill",
  "stroke",
  "stroke-width",
  "stroke-dasharray",
  "stroke-linecap",
  "stroke-linejoin",
  "pointer-events",
];

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(src));
    img.src = src;
  });
}

async function loadOrFail(src: string, shown: string): Promise<HTMLImageElement> {
  try {
    return await loadImage(src);
  } catch {
    throw new Error(`No se pudo cargar ${shown}`);
  }
}

function roundedBox(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

/** Draws the mark in the canvas's bottom-right corner and the database's name at its top left. */
async function stamp_watermark(canvas: HTMLCanvasElement, database: string): Promise<void> {
  const c = SCALE;
  const logo = await loadOrFail(LOGO_SRC, LOGO_SRC);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas no disponible");

  const boxW = 220 * c;
  const boxH = 52 * c;
  const boxX = canvas.width - 16 * c - boxW;
  const boxY = canvas.height - 16 * c - boxH;
  roundedBox(ctx, boxX, boxY, boxW, boxH, 8 * c);
  ctx.fillStyle = "rgba(22, 27, 34, 0.92)";
  ctx.fill();
  ctx.lineWidth = 1 * c;
  ctx.strokeStyle = "rgba(48, 54, 61, 0.9)";
  ctx.stroke();

  // The logo's own artwork already draws its mark in white on a dark tile;
  // filling its whole shape white would leave a blank square.
  const logoSize = 36 * c;
  const logoX = boxX + 10 * c;
  ctx.drawImage(logo, logoX, boxY + (boxH - logoSize) / 2, logoSize, logoSize);

  const textX = logoX + logoSize + 10 * c;
  ctx.textBaseline = "alphabetic";
  ctx.fillStyle = "#e6edf3";
  ctx.font = `600 ${13 * c}px ${SYSTEM_FONT}`;
  ctx.fillText("Tessarond SQL", textX, boxY + 22 * c);
  ctx.fillStyle = "#58a6ff";
  ctx.font = `500 ${11 * c}px ${SYSTEM_FONT}`;
  ctx.fillText(SITE_TEXT, textX, boxY + 38 * c);

  ctx.fillStyle = "rgba(139, 148, 158, 0.95)";
  ctx.font = `400 ${9 * c}px ${SYSTEM_FONT}`;
  ctx.fillText(watermark_name(database), 16 * c, 16 * c + 10 * c);
}

function encode(canvas: HTMLCanvasElement, kind: ImageKind): string {
  return kind === "png" ? canvas.toDataURL("image/png") : canvas.toDataURL("image/jpeg", JPEG_QUALITY);
}

/** An image (a data address) with the mark drawn on it, as PNG or JPEG. */
export async function draw_diagram_watermark(dataUrl: string, kind: ImageKind, database: string): Promise<string> {
  const image = await loadOrFail(dataUrl, "la imagen del diagrama");
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas no disponible");
  ctx.drawImage(image, 0, 0);
  await stamp_watermark(canvas, database);
  return encode(canvas, kind);
}

// The page's own fonts as embedded CSS, read once: every export needs the same.
let fontCss: Promise<string> | null = null;

/**
 * Draws the graph's layer as an image: the part of it inside `frame` (in the
 * graph's own units), whatever the view on screen shows. The container's
 * capture class hides the canvas tools meanwhile; it goes again in every case.
 */
export async function capture_diagram_image(
  container: HTMLElement,
  viewport: HTMLElement,
  frame: Frame,
  kind: ImageKind,
  database: string,
): Promise<string> {
  // The titles laid out whole: the copy keeps each one's width, and a text
  // laid out wider there must run on rather than be cut to "…".
  const whole = [...viewport.querySelectorAll<HTMLElement>("[data-diagram-title]")].filter((t) => t.scrollWidth <= t.clientWidth);
  for (const title of whole) title.dataset.whole = "";
  container.classList.add("diagram-export-capture");
  try {
    await nextFrame();
    await nextFrame();
    const options = {
      backgroundColor: BACKGROUND,
      pixelRatio: SCALE,
      cacheBust: true,
      width: frame.width,
      height: frame.height,
      style: {
        width: `${frame.width}px`,
        height: `${frame.height}px`,
        transform: `translate(${-frame.x}px, ${-frame.y}px) scale(1)`,
      },
      includeStyleProperties: STYLE_PROPERTIES,
    };
    let canvas: HTMLCanvasElement;
    try {
      fontCss ??= getFontEmbedCSS(viewport, options).catch(() => "");
      canvas = await toCanvas(viewport, { ...options, fontEmbedCSS: await fontCss });
    } catch {
      throw new Error("No se pudo capturar el diagrama");
    }
    // The mark goes straight onto the captured canvas: one encoding only.
    await stamp_watermark(canvas, database);
    return encode(canvas, kind);
  } finally {
    container.classList.remove("diagram-export-capture");
    for (const title of whole) delete title.dataset.whole;
  }
}
