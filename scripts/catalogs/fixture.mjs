// Writes the tests' slice of the service reference (tests/fixtures/iam/service-reference.json)
// from the produced catalogue: a few services and actions that the tests' cases name.
import { readFileSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const doc = JSON.parse(gunzipSync(readFileSync(join(here, 'data', 'iam-service-reference.json.gz'))));
const pick = {
  a2c: null,
  ec2: ['RunInstances', 'DescribeInstances', 'TerminateInstances', 'CreateTags'],
  identitystore: ['DescribeUser', 'ListUsers'],
  iam: ['PassRole', 'CreateRole', 'GetRole', 'ListRoles', 'TagRole', 'AttachRolePolicy',
    'PutRolePolicy', 'DeleteRolePolicy', 'DetachRolePolicy', 'UpdateAssumeRolePolicy',
    'CreatePolicy', 'CreatePolicyVersion'],
  q: ['GetConversation'],
  qbusiness: ['GetApplication'],
  s3: ['GetObject', 'GetObjectAcl', 'GetObjectTagging', 'ListBucket', 'PutObject',
    'PutBucketPolicy', 'GetBucketPolicy', 'ListAllMyBuckets', 'DeleteObject'],
  's3-object-lambda': ['GetObject'],
  sts: ['AssumeRole', 'AssumeRoleWithSAML', 'AssumeRoleWithWebIdentity', 'TagSession',
    'SetSourceIdentity', 'GetCallerIdentity'],
  kms: ['Decrypt', 'Encrypt'],
  lambda: ['InvokeFunction'],
};
const services = [];
let a = 0;
let r = 0;
let c = 0;
for (const s of doc.services) {
  if (!(s.prefix in pick)) continue;
  const want = pick[s.prefix];
  const actions = want ? s.actions.filter((x) => want.includes(x.name)) : s.actions;
  const used = new Set(actions.flatMap((x) => x.resources));
  const resources = s.resources.filter((x) => used.has(x.name));
  const keys = new Set(actions.flatMap((x) => x.conditionKeys)
    .concat(resources.flatMap((x) => x.conditionKeys)));
  const conditionKeys = s.conditionKeys.filter((k) => keys.has(k.name) ||
    k.name === 'identitystore:UserId' || k.name.startsWith('aws:'));
  a += actions.length;
  r += resources.length;
  c += conditionKeys.length;
  services.push({ prefix: s.prefix, version: s.version, actions, resources, conditionKeys });
}
const out = {
  meta: {
    generatedAt: '2026-12-01T00:00:00.000Z',
    source: 'fixture: a slice of the service reference',
    serviceCount: services.length,
    actionCount: a,
    resourceCount: r,
    conditionKeyCount: c,
  },
  services,
};
writeFileSync(join(here, '..', '..', 'tests', 'fixtures', 'iam', 'service-reference.json'),
  JSON.stringify(out, null, 1) + '\n');
