import { ArrowUp, Package, SlidersHorizontal, Trash2, type LucideIcon } from 'lucide-react';

// The icons that every row of a long list repeats are drawn once as symbols and referenced:
// a full icon per row costs a thousand-row list most of its first frame.
const ICONS = { package: Package, trash: Trash2, sliders: SlidersHorizontal, 'arrow-up': ArrowUp } satisfies Record<string, LucideIcon>;
export type RowIconName = keyof typeof ICONS;

const symbolId = (name: RowIconName) => `hfm-row-icon-${name}`;

export function RowIconSymbols() {
  return (
    <svg aria-hidden="true" style={{ display: 'none' }}>
      {Object.entries(ICONS).map(([name, Icon]) => (
        <symbol key={name} id={symbolId(name as RowIconName)} viewBox="0 0 24 24">
          <Icon />
        </symbol>
      ))}
    </svg>
  );
}

export function RowIcon({ name, size, className }: { name: RowIconName; size: number; className?: string }) {
  return (
    <svg width={size} height={size} className={className} aria-hidden="true">
      <use href={`#${symbolId(name)}`} />
    </svg>
  );
}
