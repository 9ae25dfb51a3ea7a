import { AreaChart } from "./AreaChart";

export interface SparklineProps {
  data: readonly number[];
  width?: number;
  height?: number;
  color?: string;
}

/** A small line chart of recent figures, stretched to its card's width. */
export function Sparkline({ data, width = 220, height = 60, color = "var(--theme-primary)" }: SparklineProps) {
  return <AreaChart data={data} width={width} height={height} color={color} />;
}
