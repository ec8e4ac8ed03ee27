// While the error banner shows, overlays start below it: the banner stays readable above their
// backdrops and covers none of their controls.
import type { CSSProperties } from 'react';

export const OVERLAY_TOP_VAR = '--hfm-overlay-top';

/** The padding-top of an overlay's backdrop: at least `least`, and clear of the banner. */
export const belowBanner = (least = '0px'): CSSProperties => ({
  paddingTop: `max(${least}, var(${OVERLAY_TOP_VAR}, 0px))`,
});
