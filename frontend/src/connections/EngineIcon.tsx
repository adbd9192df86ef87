import { engine_icon, engine_label, type Engine } from "../lib/engines";

export function EngineIcon({ engine, size = 14, withLabel = false }: { engine: Engine; size?: number; withLabel?: boolean }) {
  return (
    <span className="inline-flex items-center gap-1.5">
      <img src={engine_icon(engine)} alt="" width={size} height={size} draggable={false} className="shrink-0" />
      {withLabel && <span>{engine_label(engine)}</span>}
    </span>
  );
}
