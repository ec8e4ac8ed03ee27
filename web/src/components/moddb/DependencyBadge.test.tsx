import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildInstalledIndex, evaluateDependencies } from '../../lib/dependencies';
import { DependencyBadge, placeTooltip } from './DependencyBadge';
import { localMod } from '../testing/fakeCore';

afterEach(cleanup);

const index = buildInstalledIndex([localMod('on'), localMod('off', { enabled: false, name: 'Off Mod' })]);
const evaluate = (deps: Record<string, string>, game: Record<string, string> = {}) =>
  evaluateDependencies(deps, game, index);

describe('placeTooltip', () => {
  const viewport = { width: 1000, height: 800 };
  it.each([
    ['below with room', { top: 100, bottom: 120, left: 50 }, 2, { top: 128, left: 50 }],
    ['above near the bottom edge (h = 146)', { top: 700, bottom: 720, left: 50 }, 2, { top: 546, left: 50 }],
    ['below when neither side has room', { top: 100, bottom: 700, left: 50 }, 10, { top: 708, left: 50 }],
    ['kept inside the right edge', { top: 0, bottom: 20, left: 900 }, 1, { top: 28, left: 700 }],
    ['kept inside the left edge', { top: 0, bottom: 20, left: 2 }, 1, { top: 28, left: 12 }],
  ])('%s', (_name, badge, rows, at) => {
    expect(placeTooltip(badge, rows, viewport)).toEqual(at);
  });
});

describe('DependencyBadge', () => {
  it.each([
    ['local, missing wins', { gone: '*', off: '*', on: '*' }, 'local', '1 missing dep'],
    ['local, disabled', { off: '*', on: '*' }, 'local', '1 disabled dep'],
    ['local, all installed', { on: '*' }, 'local', '1 dep'],
    ['remote keeps the count', { gone: '*', x: '*' }, 'remote', '2 deps'],
  ] as const)('%s', (_name, deps, variant, label) => {
    render(<DependencyBadge evaluated={evaluate(deps)} variant={variant} />);
    expect(screen.getByLabelText(/Mod dependencies/).textContent).toBe(label);
  });

  it('shows nothing without mod dependencies', () => {
    const { container } = render(<DependencyBadge evaluated={evaluate({ game: '1.0' })} />);
    expect(container.innerHTML).toBe('');
  });

  it('toggles its tooltip on click without passing the click on', () => {
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <DependencyBadge evaluated={evaluate({ gone: '>=2', off: 'v1' }, { game: '1.21', Game: 'x' })} variant="remote" />
      </div>,
    );
    fireEvent.click(screen.getByLabelText('Mod dependencies (2)'));
    expect(outer).not.toHaveBeenCalled();
    const tip = screen.getByRole('tooltip');
    expect(tip.textContent).toContain('Mod Dependencies (2)HF 1.21');
    expect(Array.from(tip.querySelectorAll('li')).map((li) => li.textContent)).toEqual([
      'gonegone • v>=2 Needed',
      'Off Modoff • v1 Disabled',
    ]);
    fireEvent.click(screen.getByLabelText('Mod dependencies (2)'));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});
