import type { ReactNode } from "react";

/** A screen that a later part of the build fills in; it shows its name only. */
export function EmptyView({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section
      data-screen={name}
      className="flex h-full w-full flex-col items-center justify-center gap-2 text-[12px] text-text-muted"
    >
      <span className="font-mono">{name}</span>
      {children}
    </section>
  );
}
