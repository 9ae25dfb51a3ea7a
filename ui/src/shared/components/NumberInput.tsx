import { useNumberDraft } from "../numberDraft";
import { Input, type InputProps } from "./Input";

export interface NumberInputProps<T extends number | null> extends Omit<InputProps, "type" | "value" | "onChange" | "onBlur"> {
  value: T;
  /** The value a typed text stands for; the field's default for an empty text. */
  read: (text: string) => T;
  onValue: (value: T) => void;
}

/** A number field that can be emptied and typed anew (`useNumberDraft`). */
export function NumberInput<T extends number | null>({ value, read, onValue, ...rest }: NumberInputProps<T>) {
  return <Input {...rest} {...useNumberDraft(value, read, onValue)} />;
}
