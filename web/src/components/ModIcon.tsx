import { useState, type ReactNode } from 'react';

/** A mod's picture, or `fallback` when it has none or the picture cannot be decoded. */
export function ModIcon({
  src,
  className,
  fallback,
  lazy = false,
}: {
  src: string | null | undefined;
  className: string;
  fallback: ReactNode;
  lazy?: boolean;
}) {
  const [broken, setBroken] = useState<string | null>(null);
  if (!src || broken === src) return <>{fallback}</>;
  return <img src={src} alt="" loading={lazy ? 'lazy' : undefined} className={className} onError={() => setBroken(src)} />;
}
