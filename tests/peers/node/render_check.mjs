// Reads {"cloudformation": text, "terraform": text} on stdin and prints what the YAML and HCL
// readers make of them, so the role renderer's tests compare values, not spellings.
import { parse as parseYaml } from 'yaml';
import { parse as parseHcl } from '@cdktf/hcl2json';

let input = '';
for await (const chunk of process.stdin) input += chunk;
const { cloudformation, terraform } = JSON.parse(input);
const out = {};
try {
  // CloudFormation's short-form tags (!GetAtt) are custom tags to a plain YAML reader.
  out.cloudformation = parseYaml(cloudformation, {
    customTags: [{ tag: '!GetAtt', resolve: (v) => ({ 'Fn::GetAtt': v }) }],
  });
} catch (e) {
  out.cloudformationError = String(e);
}
try {
  out.terraform = await parseHcl('main.tf', terraform);
} catch (e) {
  out.terraformError = String(e);
}
process.stdout.write(JSON.stringify(out));
