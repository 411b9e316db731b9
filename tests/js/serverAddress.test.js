import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEV_DEFAULT_API_BASE_URL,
  SERVER_ADDRESS_EXAMPLE,
  SERVER_ADDRESS_SCOPE,
  defaultApiBaseUrl,
  indefiniteArticle,
  isInServerScope,
  normalizeServerAddress,
  serverOrigin,
} from '../../src/shared/serverAddress.js';

test('the scope and the example are made from the maker domain', () => {
  assert.deepEqual(SERVER_ADDRESS_SCOPE, [
    'http://localhost:3000/*',
    'http://*.localhost:3000/*',
    'http://localhost:8787/*',
    'http://*.localhost:8787/*',
    'https://quillmere.example/*',
    'https://*.quillmere.example/*',
  ]);
  assert.equal(SERVER_ADDRESS_EXAMPLE, 'https://yourrestaurant.quillmere.example');
  assert.equal(defaultApiBaseUrl(true), DEV_DEFAULT_API_BASE_URL);
  assert.equal(defaultApiBaseUrl(false), '');
});

test('isInServerScope', () => {
  const cases = [
    ['http://localhost:3000', true],
    ['http://localhost:3000/api/print-agents/pair', true],
    ['http://shop.localhost:8787/api/print-agents/pair', true],
    ['http://a.b.localhost:8787', true],
    ['http://localhost:8787', true],
    ['https://quillmere.example', true],
    ['https://quillmere.example:443/x', true],
    ['https://shop.quillmere.example/?q=1#f', true],
    ['https://SHOP.Quillmere.Example', true],
    ['https://localhost:3000', false],
    ['http://localhost:3001', false],
    ['http://127.0.0.1:3000', false],
    ['http://localhost', false],
    ['http://quillmere.example', false],
    ['http://shop.quillmere.example', false],
    ['https://quillmere.example:8443', false],
    ['https://evilquillmere.example', false],
    ['https://quillmere.example.evil.test', false],
    ['https://.quillmere.example', false],
    ['not a url', false],
    ['', false],
  ];
  for (const [origin, expected] of cases) assert.equal(isInServerScope(origin), expected, origin);
});

test('serverOrigin', () => {
  const cases = [
    ['shop.example/', 'https://shop.example'],
    ['https://shop.example', 'https://shop.example'],
    ['  HTTP://LOCALHOST:3000/some/page?x=1  ', 'http://localhost:3000'],
    ['https://shop.example:443/', 'https://shop.example'],
    ['http://shop.example:8080', 'http://shop.example:8080'],
    ['localhost:3000', 'https://localhost:3000'],
    ['', ''],
    ['   ', ''],
    [null, ''],
    ['https://exa mple', ''],
  ];
  for (const [address, expected] of cases) assert.equal(serverOrigin(address), expected, String(address));
});

test('normalizeServerAddress saves an in-scope origin', () => {
  const cases = [
    ['HTTP://LOCALHOST:3000/some/page?x=1', false, 'http://localhost:3000'],
    ['  https://shop.quillmere.example/ ', false, 'https://shop.quillmere.example'],
    ['shop.quillmere.example', false, 'https://shop.quillmere.example'],
    ['https://quillmere.example:443', false, 'https://quillmere.example'],
    ['http://a.localhost:8787/x#y', false, 'http://a.localhost:8787'],
    ['', true, 'http://localhost:3000'],
    ['   ', true, 'http://localhost:3000'],
  ];
  for (const [typed, isDev, expected] of cases) {
    assert.equal(normalizeServerAddress(typed, { isDev }), expected, typed);
  }
});

test('normalizeServerAddress refuses with one sentence, first rule first', () => {
  const example = 'https://yourrestaurant.quillmere.example';
  const domainSentence = `This pellomar connects only to a quillmere.example address, like ${example}.`;
  const cases = [
    ['', `Enter your restaurant's web address, for example ${example}.`],
    ['https://exa mple', `That is not a web address. Enter one like ${example}.`],
    ['http://', `That is not a web address. Enter one like ${example}.`],
    ['https://me@shop.quillmere.example', `Enter the address without a user name or password, like ${example}.`],
    ['https://me:pw@example.test', `Enter the address without a user name or password, like ${example}.`],
    ['http://shop.quillmere.example/page', 'Use https:// for this address: https://shop.quillmere.example'],
    ['http://quillmere.example', 'Use https:// for this address: https://quillmere.example'],
    ['http://shop.quillmere.example:443/x', 'Use https:// for this address: https://shop.quillmere.example:443'],
    ['http://shop.quillmere.example:/x', 'Use https:// for this address: https://shop.quillmere.example'],
    ['http://shop.quillmere.example:8080', domainSentence],
    ['http://shop.quillmere.example:80', domainSentence],
    ['http://quillmere.example:0080/', domainSentence],
    ['localhost:3000', domainSentence],
    ['https://localhost:3000', domainSentence],
    ['https://restaurant.example.com', domainSentence],
    ['ftp://shop.quillmere.example', domainSentence],
  ];
  for (const [typed, sentence] of cases) {
    assert.throws(() => normalizeServerAddress(typed, { isDev: false }), { message: sentence }, typed);
  }
});

test('the article before a domain goes by its first sound', () => {
  const cases = [
    ['quillmere.example', 'a'],
    ['example.com', 'an'],
    ['Orders.example', 'an'],
    ['united-kitchens.example', 'a'],
    ['europa.example', 'a'],
    ['onebite.example', 'a'],
    ['hourly.example', 'an'],
    ['hotel.example', 'a'],
    ['8ball.example', 'an'],
    ['11kitchens.example', 'an'],
    ['110.example', 'a'],
    ['18.example', 'an'],
    ['1bite.example', 'a'],
  ];
  for (const [domain, article] of cases) assert.equal(indefiniteArticle(domain), article, domain);
});
