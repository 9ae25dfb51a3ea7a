import { AreaChart } from "./AreaChart";

export interface TrendChartProps {
  data: readonly number[];
  width?: number;
  height?: number;
  color?: string;
}

/** A line chart of a figure's history across a panel. */
export function TrendChart({ data, width = 300, height = 80, color = "var(--theme-primary)" }: TrendChartProps) {
  return <AreaChart data={data} width={width} height={height} color={color} />;
}
