// Styles written in template strings, with interpolations.
import { css, html } from "./tags.js";

const width = 12;
const theme = { fg: "#333", bg: "white" };

export const card = css`
  .card {
    color: ${theme.fg};
    background: ${theme.bg};
    width: ${width * 2}px;
    margin: 0 auto;
  }
  .card:hover > a[href^="http"] {
    text-decoration: underline;
  }
  @media (max-width: 600px) {
    .card { width: 100%; }
  }
`;

const empty = css``;
const gap = css`gap: ${}; x: ${ 1 };`;
const nested = css`
  .outer {
    content: "${`inner ${width}`}";
  }
`;

function render(items) {
  return items
    .filter((item) => item.visible)
    .map(({ id, label }, i) => `<li id="${id}">${i}: ${label}</li>`)
    .join("\n");
}

class Widget extends HTMLElement {
  static #count = 0;
  constructor() {
    super();
    this.style.cssText = css`display: block; order: ${Widget.#count++};`;
  }
  get label() {
    return this.getAttribute("label") ?? "none";
  }
}

/* A comment
   over lines */
const re = /a+(b|c)*\d{2,}/giu;
const big = 12_345n + 0x1fn;
const obj = { a: 1, "b": [2, 3], [`k${1}`]: null, ...rest };
let maybe = obj?.a?.b ?? undefined;
for await (const x of gen()) {
  if (x instanceof Widget && typeof x === "object") continue;
}
export default async function* gen() {
  yield* [1, 2];
}
const broken = css`
  .a { color: red
