// The pointer contract between the canvas view and a tool. The view handles
// panning and zooming itself and hands every other primary-button gesture to
// the active tool, in image coordinates.
import type { Point, Size, View } from './geometry';

export interface ToolContext {
  view: View;
  image: Size;
  /** The pointer in screen (CSS) pixels relative to the canvas. */
  screen: Point;
  /** The same point in image pixels (not rounded). */
  point: Point;
  shiftKey: boolean;
  /** Ctrl, or Cmd on a Mac keyboard. */
  ctrlKey: boolean;
  altKey: boolean;
}

export interface ToolController {
  /** The cursor to show when hovering, not dragging. */
  cursor(ctx: ToolContext): string;
  /** Starts a gesture; returns false when the tool does not want it. */
  down(ctx: ToolContext): boolean;
  move(ctx: ToolContext): void;
  up(ctx: ToolContext): void;
  /** True while a gesture of this tool is under way. */
  active(): boolean;
}
