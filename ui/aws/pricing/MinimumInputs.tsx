import { Input } from "../../lib/components/Input";

export type MinimumInputsProps = {
  vcpus: string;
  memory: string;
  onVcpus: (text: string) => void;
  onMemory: (text: string) => void;
};

// The "Min vCPU" and "Min GiB" boxes every catalogue browser has.
export function MinimumInputs({
  vcpus,
  memory,
  onVcpus,
  onMemory,
}: MinimumInputsProps) {
  const boxes: [string, string, (text: string) => void][] = [
    ["Min vCPU", vcpus, onVcpus],
    ["Min GiB", memory, onMemory],
  ];
  return boxes.map(([label, value, onChange]) => (
    <div key={label} className="w-28">
      <Input
        aria-label={label}
        placeholder={label}
        type="number"
        min={0}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="h-8"
      />
    </div>
  ));
}
