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
  return (
    <>
      <div className="w-28">
        <Input
          aria-label="Min vCPU"
          placeholder="Min vCPU"
          type="number"
          min={0}
          value={vcpus}
          onChange={(e) => onVcpus(e.target.value)}
          className="h-8"
        />
      </div>
      <div className="w-28">
        <Input
          aria-label="Min GiB"
          placeholder="Min GiB"
          type="number"
          min={0}
          value={memory}
          onChange={(e) => onMemory(e.target.value)}
          className="h-8"
        />
      </div>
    </>
  );
}
